#include "app/qv_web_view_webkit.h"

struct _QVWebView {
  WebKitWebView parent_instance;
  qv::app::FinderDropCallback* onFinderDrop;
};

G_DEFINE_TYPE(QVWebView, qv_web_view, WEBKIT_TYPE_WEB_VIEW)

static void qv_web_view_finalize(GObject* object) {
  QVWebView* self = QV_WEB_VIEW(object);
  delete self->onFinderDrop;
  self->onFinderDrop = nullptr;
  G_OBJECT_CLASS(qv_web_view_parent_class)->finalize(object);
}

static void qv_web_view_class_init(QVWebViewClass* klass) { G_OBJECT_CLASS(klass)->finalize = qv_web_view_finalize; }

static void qv_web_view_init(QVWebView* self) { self->onFinderDrop = new qv::app::FinderDropCallback(); }

namespace qv::app {

QVWebView* newQVWebView(WebKitWebContext* context, WebKitUserContentManager* contentManager, WebKitSettings* settings) {
  return QV_WEB_VIEW(g_object_new(QV_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", contentManager,
                                  "settings", settings, nullptr));
}

void setOnFinderDrop(QVWebView* view, FinderDropCallback callback) { *view->onFinderDrop = std::move(callback); }

const FinderDropCallback& onFinderDrop(QVWebView* view) { return *view->onFinderDrop; }

}  // namespace qv::app
