#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace qv::app {

// True when `uri` is one of the station's own pages (scheme "qvapp").
bool isOwnPageUri(std::string_view uri);

// Warning: only the station's own page may reach the bridge. The main frame never leaves "qvapp":
// navigations and new-window requests to anything else are handed to the system's default handler,
// and frames of any other origin are not loaded inside the page.
void attachPageGuard(WebKitWebView* view);

}  // namespace qv::app
