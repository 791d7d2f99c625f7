/*
 * Builds the station's GTK window around a WebKit view and joins the page to the native commands.
 * Page messages come in through scriptMessage_cb, which hands the decoded ones to the dispatcher;
 * dropped files go the other way, as a script posted on the dispatcher's channel. The pointers are
 * null until launch fills them. Closing the window quits the main loop, while the view and its
 * context stay referenced until the destructor.
 */
#include "app/app_delegate_gtk.h"

#include "app/command_wiring_gtk.h"
#include "app/engine_watch_webkit.h"
#include "app/main_menu_gtk.h"
#include "app/page_guard_webkit.h"
#include "app/script_dialogs_gtk.h"
#include "app/script_message_webkit.h"
#include "app/station_identity.h"
#include "app/web_view_script_channel_webkit.h"
#include "app/window_frame.h"
#include "common/window_style_gtk.h"
#include "hotfolder/finder_drop.h"
#include "print/printers_cups.h"

#include <glib.h>

namespace qv::app {
namespace {

constexpr const char* kWindowTitle = "Quorvel Masaüstü İstasyonu (Linux)";
// The class in this selector is the name buildWindow passes to styleWindow; change both together.
constexpr const char* kWindowCss = "window.qv-main { background-color: rgb(18, 16, 23); }";

void scriptMessage_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* delegate = static_cast<AppDelegate*>(data);
  // Warning: the bridge answers only the station's own page.
  const char* pageUri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(delegate->webView()));
  // A null address or a foreign page drops the message without a reply.
  if (!pageUri || !isOwnPageUri(pageUri)) return;
  const auto message = messageFromScriptValue(webkit_javascript_result_get_js_value(result));
  if (message) delegate->dispatcher().dispatch(*message);
}

std::optional<Rect> primaryWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may have no monitor marked as primary; the first one stands in. With no monitor at
  // all the caller gets nullopt.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

}  // namespace

AppDelegate::AppDelegate() : storageRoot_([] { return std::filesystem::path(g_get_user_data_dir()); }) {}

// The flag goes down first, so a drop arriving during teardown no longer touches this object. The
// message handler is disconnected before the content manager is released, since other references
// may keep the manager alive. Each pointer is tested because launch may not have run.
AppDelegate::~AppDelegate() {
  *alive_ = false;
  if (contentManager_) {
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    g_object_unref(contentManager_);
  }
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (webView_) g_object_unref(webView_);
  if (context_) g_object_unref(context_);
}

// The order matters: the scheme handler must exist before it is registered on the context, the
// context and content manager before the view is built from them, and the view before the channel
// that wraps it. The page loads last, so its first message finds dispatcher_ set.
void AppDelegate::launch(const LaunchOptions& options) {
  uploadSession_ = std::make_unique<upload::UploadSession>();

  services_.resourceRoot = options.resourceRoot;
  services_.faceModelFolder = options.faceModelFolder;
  services_.storageRoot = [this] { return storageRoot_.path(); };
  services_.printers = [] { return print::listCupsPrinters(); };
  services_.machineId = [] { return getMacHardwareUUID(); };
  services_.machineName = [] { return currentStationDisplayName(); };

  schemeHandler_ = std::make_unique<scheme::QVLocalSchemeHandler>(options.resourceRoot);
  buildWebViewConfiguration();
  buildWindow(options.pageUrl);

  dispatcher_ = std::make_unique<bridge::Dispatcher>(std::make_shared<WebViewScriptChannel>(WEBKIT_WEB_VIEW(webView_)));
  wireCommands();

  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView_), options.pageUrl.c_str());
}

void AppDelegate::buildWebViewConfiguration() {
  context_ = webkit_web_context_new();
  schemeHandler_->registerOn(context_);
  contentManager_ = webkit_user_content_manager_new();
  // The detail after "::" must equal the name registered below, or no message reaches the
  // callback. Connecting first leaves no gap between the two.
  g_signal_connect(contentManager_, "script-message-received::qvNative", G_CALLBACK(scriptMessage_cb), this);
  webkit_user_content_manager_register_script_message_handler(contentManager_, "qvNative");
}

void AppDelegate::buildWindow(const std::string& pageUrl) {
  const Rect frame = mainWindowFrame(primaryWorkArea());
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window_, static_cast<int>(frame.width), static_cast<int>(frame.height));
  gtk_window_move(window_, static_cast<int>(frame.x), static_cast<int>(frame.y));
  gtk_window_set_title(window_, kWindowTitle);
  GdkGeometry hints{};
  hints.min_width = 1080;
  hints.min_height = 720;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  common::styleWindow(window_, "qv-main", kWindowCss);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  // The page draws a calm list and prepares photos on the CPU, in a worker; GPU compositing buys
  // it nothing. With compositing on, every frame goes through GL, which on a machine without a
  // GPU is Mesa's software rasterizer: two more busy threads beside the preparing worker. Off,
  // a flood of photos is prepared about twice as fast with a third of the web process's memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webView_ = newQVWebView(context_, contentManager_, settings);
  g_object_unref(settings);
  // This reference is the delegate's own: it keeps webView_ valid after the window and its widgets
  // are destroyed.
  g_object_ref_sink(webView_);
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webView_), &transparent);
  attachScriptDialogs(WEBKIT_WEB_VIEW(webView_), window_);
  attachPageGuard(WEBKIT_WEB_VIEW(webView_));
  // The callback may outlive the delegate. A false flag or an expired pointer then makes it return
  // before using `this`.
  std::weak_ptr<bool> alive = alive_;
  setOnFinderDrop(webView_, [this, alive](const std::vector<std::string>& uris) {
    if (alive.lock() && *alive.lock()) handleDroppedFinderURLs(uris);
  });

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), buildMainMenu(window_, WEBKIT_WEB_VIEW(webView_)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), attachEngineWatch(WEBKIT_WEB_VIEW(webView_), pageUrl), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  // Runs when the user closes the window and also when the destructor destroys it. Clearing
  // window_ keeps the destructor from destroying it a second time.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<AppDelegate*>(data);
                     self->window_ = nullptr;
                     // Without a running main loop there is nothing to quit, as when the delegate
                     // is destroyed after the loop has ended.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);
}

void AppDelegate::wireCommands() { registerAllCommands(*this); }

void AppDelegate::handleDroppedFinderURLs(const std::vector<std::string>& fileUris) {
  // The file checks happen now, during the drop; the page hears of it on a later turn of the loop.
  auto script = hotfolder::finderDropScript(fileUris);
  // The drop handler is attached before launch creates the dispatcher, hence the second test.
  if (!script || !dispatcher_) return;
  dispatcher_->channel()->post(std::move(*script));
}

}  // namespace qv::app
