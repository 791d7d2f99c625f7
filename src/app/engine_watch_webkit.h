#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace qv::app {

// Texts of the native message shown when the web engine keeps dying.
inline constexpr const char* kEngineStoppedTitle = "Sayfa motoru art arda durdu";
inline constexpr const char* kEngineStoppedText =
    "İstasyonun sayfasını çalıştıran motor bir dakika içinde üç kez durdu; istasyon sayfayı yeniden "
    "yüklemeyi bıraktı. Hot folder şu an izlenmiyor ve yükleme yapılmıyor. Kuyruk ve ayarlar "
    "kayıtlı: bilgisayarın belleğini kontrol edip sayfayı yeniden yükleyin ya da istasyonu yeniden başlatın.";
inline constexpr const char* kEngineReloadButton = "Sayfayı yeniden yükle";

// Wraps `view` in a stack that also holds the native message above, and watches the view's web
// process: when it dies (a crash, the memory limit) the page at `pageUrl` is loaded again with
// "engineRestart=1" in its query, so it resumes from its state files as after a restart. When the
// process dies too often (see reloadAfterEngineDeath) the view is hidden behind the message, whose
// button loads the page again. Returns the stack, to be packed where the view would go.
GtkWidget* attachEngineWatch(WebKitWebView* view, const std::string& pageUrl);

// The stack's visible page: "page" (the web view) or "stopped" (the message).
const char* engineWatchShowing(GtkWidget* stack);

}  // namespace qv::app
