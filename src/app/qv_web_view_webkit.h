#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

G_BEGIN_DECLS

#define QV_TYPE_WEB_VIEW (qv_web_view_get_type())
G_DECLARE_FINAL_TYPE(QVWebView, qv_web_view, QV, WEB_VIEW, WebKitWebView)

G_END_DECLS

namespace qv::app {

// Receives the file URIs of a drop from the file manager, in drop order.
using FinderDropCallback = std::function<void(const std::vector<std::string>& fileUris)>;

// A new QVWebView with the given context, content manager and settings.
QVWebView* newQVWebView(WebKitWebContext* context, WebKitUserContentManager* contentManager, WebKitSettings* settings);

// Sets (or clears, with an empty function) the view's `onFinderDrop`.
void setOnFinderDrop(QVWebView* view, FinderDropCallback callback);
const FinderDropCallback& onFinderDrop(QVWebView* view);

}  // namespace qv::app
