#pragma once

#include "app/app_delegate_gtk.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

using nlohmann::json;

struct HarnessOptions {
  // The web application's folder; empty: a fresh temp folder holding only the harness page.
  std::filesystem::path resourceRoot;
  // Extra HTML placed in the harness page's body (iframes, scripts of a test).
  std::string extraBody;
};

// Starts the station's real launch sequence in this process, with HOME and the XDG folders in a
// temp folder and a test page that records every reply and page-hook call in arrival order.
// One harness per process: GLib keeps the user folders it saw first.
class GuiHarness {
 public:
  explicit GuiHarness(HarnessOptions options = {});
  ~GuiHarness();
  GuiHarness(const GuiHarness&) = delete;
  GuiHarness& operator=(const GuiHarness&) = delete;

  // Posts `request` from the page through the real bridge and waits for its reply's payload.
  // A request without "reqId" gets a fresh one. nullopt when no reply came within the time.
  std::optional<json> request(json request, int timeoutMs = 15000);
  // Posts any JSON value as a bridge message from the page, without waiting.
  void post(const json& message);
  // Posts the value of a page script expression (the page's own object, not JSON text), without waiting.
  void postScript(const std::string& expression);
  // Waits for the reply to `reqId`; nullopt on time-out.
  std::optional<json> waitReply(const std::string& reqId, int timeoutMs = 15000);

  // Evaluates a script expression in the page and returns its value as JSON (null for undefined).
  json evalJs(const std::string& script);
  // Runs `body` as an async function in the page (it may await) and returns its result as JSON.
  json callAsync(const std::string& body, int timeoutMs = 15000);

  // Runs the main loop until `done` holds or the time runs out; returns `done()`.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 15000);
  void pumpFor(int milliseconds);

  // Everything the page received, in order: {"kind":"reply","reqId":..,"payload":..} and
  // {"kind":"event","hook":"__qvUploadProgress","args":[..]}.
  const std::vector<json>& log() const { return log_; }
  std::vector<json> events(const std::string& hook) const;
  std::vector<json> replies(const std::string& reqId) const;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& resourceRoot() const { return resourceRoot_; }
  app::AppDelegate& delegate() { return *delegate_; }
  WebKitWebView* webView() const;

  // The storage root the station uses (under the temp HOME).
  std::filesystem::path storageRoot() const { return home_ / ".local" / "share" / "Quorvel"; }

  void record(json entry) { log_.push_back(std::move(entry)); }

 private:
  std::filesystem::path home_;
  std::filesystem::path resourceRoot_;
  std::unique_ptr<app::AppDelegate> delegate_;
  std::vector<json> log_;
  int nextId_ = 0;
};

// Finds a visible top-level dialog of `type` (for example GTK_TYPE_MESSAGE_DIALOG); nullptr if none.
GtkWidget* findDialog(GType type);

// A whole file's bytes; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& path);

// The source folder of the project (for its web/ and fixtures).
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

}  // namespace qv::testing
