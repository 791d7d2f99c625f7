#pragma once

#include "page_script.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace qv::testing {

// A plain WebKitGTK browser: a window of the given size holding one web view with its own ephemeral
// web context (no cache or cookies shared with anything else), for pages served over HTTP that the
// station's own view would refuse to show: the guests' event page of the reference service.
class BrowserPage {
 public:
  BrowserPage(int width, int height);
  ~BrowserPage();
  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  // Runs `source` at the start of every document this view loads, before the page's own scripts.
  void addStartScript(const std::string& source);
  // Loads `url` and waits until the engine says it finished; false when it failed or took too long.
  bool load(const std::string& url, int timeoutMs = 30000);
  // The value of a script expression as JSON (null for undefined). Throws when the script throws.
  nlohmann::json eval(const std::string& script);
  // Runs `body` as an async function (it may await) and returns its result as JSON.
  nlohmann::json callAsync(const std::string& body, int timeoutMs = 30000);
  // Evaluates `expression` every 50 ms until it is truthy or the time runs out; returns whether it held.
  bool waitFor(const std::string& expression, int timeoutMs = 15000);
  // Writes what the view shows to a PNG file.
  bool snapshot(const std::filesystem::path& png);

  WebKitWebView* view() const { return view_; }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};


// Writes what `view` shows to a PNG file; false when the engine gave no picture.
bool snapshotToPng(WebKitWebView* view, const std::filesystem::path& png);

}  // namespace qv::testing
