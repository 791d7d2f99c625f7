#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/script_channel.h"
#include "temp_dir.h"

#include <nlohmann/json.hpp>

namespace qv::testing {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() : path_(makeTempDir("qv-test-XXXXXX")) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the reply scripts the bridge posts, and lets a test wait for replies sent from workers.
class RecordingChannel final : public bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back(std::move(script));
    posted_.notify_all();
  }

  std::vector<std::string> scripts() {
    std::lock_guard<std::mutex> guard(lock_);
    return scripts_;
  }

  // True once at least `count` scripts have been posted, false after `timeout`.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> guard(lock_);
    return posted_.wait_for(guard, timeout, [&] { return scripts_.size() >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::vector<std::string> scripts_;
};

}  // namespace qv::testing

namespace qv::testing {

// The [reqId, payload] of a reply script: its arguments are JSON texts, so as a list they parse.
// The arguments of a call of the page hook `hook` (a script as hookCallScript writes it), as a list.
inline nlohmann::json hookArguments(const std::string& script, const std::string& hook) {
  const std::string prefix = "window." + hook + " && window." + hook + "(";
  if (script.rfind(prefix, 0) != 0 || script.size() < prefix.size() + 2) return nullptr;
  const std::string arguments = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  return nlohmann::json::parse("[" + arguments + "]", nullptr, false);
}

inline nlohmann::json replyArguments(const std::string& script) { return hookArguments(script, "__qvNativeReply"); }

}  // namespace qv::testing
