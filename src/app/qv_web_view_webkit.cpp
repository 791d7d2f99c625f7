#include "app/qv_web_view_webkit.h"

#include "hotfolder/finder_drop.h"

namespace {

// What is known about the drag over the view: its file URIs are only learnt by asking its source.
enum class DragKind { Unknown, Probing, Files, Other };

}  // namespace

struct _QVWebView {
  WebKitWebView parent_instance;
  qv::app::FinderDropCallback* onFinderDrop;

  GdkDragContext* drag;  // weak: cleared when the drag ends
  DragKind dragKind;
  bool dropPending;  // the drop's data has been asked for
  int lastX, lastY;
};

G_DEFINE_TYPE(QVWebView, qv_web_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

GdkAtom uriListAtom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offersUriList(GdkDragContext* context) {
  return g_list_find(gdk_drag_context_list_targets(context), uriListAtom()) != nullptr;
}

void forgetDrag(QVWebView* self) {
  if (self->drag) g_object_remove_weak_pointer(G_OBJECT(self->drag), reinterpret_cast<gpointer*>(&self->drag));
  self->drag = nullptr;
  self->dragKind = DragKind::Unknown;
  self->dropPending = false;
}

// Starts following `context`; a new drag replaces what was known about the last one.
void followDrag(QVWebView* self, GdkDragContext* context) {
  if (self->drag == context) return;
  forgetDrag(self);
  self->drag = context;
  g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&self->drag));
}

// The view takes the drag itself (and WebKit never sees it) only while it carries file URIs.
bool isOurs(QVWebView* self, GdkDragContext* context) {
  return self->drag == context && (self->dragKind == DragKind::Probing || self->dragKind == DragKind::Files);
}

std::vector<std::string> fileUrisOf(GtkSelectionData* data) {
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  return qv::hotfolder::fileUrisOnly(uris);
}

// WebKit handles drags in its own handlers, connected after these class handlers: a motion or
// drop answered TRUE here never reaches it, one answered FALSE goes on to it unchanged, and it
// ignores leave and data events of drags it has not accepted itself.

gboolean qv_web_view_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
  QVWebView* self = QV_WEB_VIEW(widget);
  if (!offersUriList(context)) return FALSE;
  followDrag(self, context);
  self->lastX = x;
  self->lastY = y;
  switch (self->dragKind) {
    case DragKind::Unknown:
      // Whether the list holds file URIs is known once the source has sent it; the answer to this
      // motion follows in drag-data-received.
      self->dragKind = DragKind::Probing;
      gtk_drag_get_data(widget, context, uriListAtom(), time);
      return TRUE;
    case DragKind::Probing:
      return TRUE;
    case DragKind::Files:
      gdk_drag_status(context, GDK_ACTION_COPY, time);
      return TRUE;
    case DragKind::Other:
      break;
  }
  return FALSE;
}

gboolean qv_web_view_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time) {
  QVWebView* self = QV_WEB_VIEW(widget);
  if (!offersUriList(context) || !isOurs(self, context)) return FALSE;
  // The URIs are read afresh for the drop itself.
  self->dropPending = true;
  gtk_drag_get_data(widget, context, uriListAtom(), time);
  return TRUE;
}

// Hands the drag to WebKit as if this motion (and the drop, if it came already) were new.
void passToWebKit(QVWebView* self, GdkDragContext* context, guint time, bool dropped) {
  self->dragKind = DragKind::Other;
  self->dropPending = false;
  gboolean handled = FALSE;
  g_signal_emit_by_name(self, "drag-motion", context, self->lastX, self->lastY, time, &handled);
  if (dropped) g_signal_emit_by_name(self, "drag-drop", context, self->lastX, self->lastY, time, &handled);
}

void qv_web_view_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time) {
  QVWebView* self = QV_WEB_VIEW(widget);
  if (gtk_selection_data_get_target(data) != uriListAtom() || !isOurs(self, context)) return;
  const std::vector<std::string> fileUris = fileUrisOf(data);
  if (fileUris.empty()) {
    // Links, text, the page's own drags: WebKit's from this motion on.
    passToWebKit(self, context, time, self->dropPending);
    return;
  }
  if (self->dropPending) {
    // A drag of files is accepted even when nothing is listening.
    gtk_drag_finish(context, TRUE, FALSE, time);
    const qv::app::FinderDropCallback callback = *self->onFinderDrop;
    forgetDrag(self);
    if (callback) callback(fileUris);
    return;
  }
  self->dragKind = DragKind::Files;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
}

}  // namespace

static void qv_web_view_dispose(GObject* object) {
  forgetDrag(QV_WEB_VIEW(object));
  G_OBJECT_CLASS(qv_web_view_parent_class)->dispose(object);
}

static void qv_web_view_finalize(GObject* object) {
  QVWebView* self = QV_WEB_VIEW(object);
  delete self->onFinderDrop;
  self->onFinderDrop = nullptr;
  G_OBJECT_CLASS(qv_web_view_parent_class)->finalize(object);
}

static void qv_web_view_class_init(QVWebViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = qv_web_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = qv_web_view_finalize;
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->drag_motion = qv_web_view_drag_motion;
  widgetClass->drag_drop = qv_web_view_drag_drop;
  widgetClass->drag_data_received = qv_web_view_drag_data_received;
}

static void qv_web_view_init(QVWebView* self) {
  self->onFinderDrop = new qv::app::FinderDropCallback();
  self->drag = nullptr;
  self->dragKind = DragKind::Unknown;
  self->dropPending = false;
  self->lastX = self->lastY = 0;
}

namespace qv::app {

QVWebView* newQVWebView(WebKitWebContext* context, WebKitUserContentManager* contentManager, WebKitSettings* settings) {
  return QV_WEB_VIEW(g_object_new(QV_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", contentManager,
                                  "settings", settings, nullptr));
}

void setOnFinderDrop(QVWebView* view, FinderDropCallback callback) { *view->onFinderDrop = std::move(callback); }

const FinderDropCallback& onFinderDrop(QVWebView* view) { return *view->onFinderDrop; }

}  // namespace qv::app
