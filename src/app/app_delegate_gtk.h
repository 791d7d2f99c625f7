#pragma once

#include "app/qv_web_view_webkit.h"
#include "app/storage_root.h"
#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "scheme/local_scheme_webkit.h"
#include "upload/upload_session_soup.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qv::app {

struct LaunchOptions {
  std::filesystem::path resourceRoot;              // the web application's folder
  std::string pageUrl = "qvapp://local/app.html";  // tests load their own pages
  std::filesystem::path faceModelFolder;           // the face networks' files ("findFaces")
};

// The hub of the station: owns the window, the web view, the upload session, the storage root
// and the bridge for the whole life of the process.
class AppDelegate {
 public:
  AppDelegate();
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence: menu, upload session, web view configuration, window, web view, page.
  void launch(const LaunchOptions& options);

  GtkWindow* window() const { return window_; }
  QVWebView* webView() const { return webView_; }
  upload::UploadSession* uploadSession() const { return uploadSession_.get(); }
  StorageRoot& storageRoot() { return storageRoot_; }
  bridge::Dispatcher& dispatcher() { return *dispatcher_; }
  const bridge::Services& services() const { return services_; }
  WebKitUserContentManager* contentManager() const { return contentManager_; }
  scheme::QVLocalSchemeHandler& schemeHandler() { return *schemeHandler_; }

  // Turns the file URIs of a drop into the page's drop event.
  void handleDroppedFinderURLs(const std::vector<std::string>& fileUris);

 private:
  void buildWebViewConfiguration();
  void buildWindow(const std::string& pageUrl);
  void wireCommands();

  GtkWindow* window_ = nullptr;
  QVWebView* webView_ = nullptr;
  std::unique_ptr<upload::UploadSession> uploadSession_;
  StorageRoot storageRoot_;
  bridge::Services services_;
  std::unique_ptr<scheme::QVLocalSchemeHandler> schemeHandler_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::app
