#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// The reference upload service (build/service/upload-service) as a child process on a free
// loopback port, for tests that need a real web service:
//
//   qv::test::UploadServiceProcess service;            // data in a fresh temporary folder
//   std::string url = service.apiUrl();                 // "http://127.0.0.1:PORT/api.php"
//   std::string html = service.apiUrl("html");          // "http://127.0.0.1:PORT/mode/html/api.php"
//   service.dataDir() / "demo" / "1" / "preview.jpg"    // what it stored
//
// The destructor stops the service (SIGTERM, SIGKILL if it lingers) and removes its temporary folder.
class UploadServiceProcess {
 public:
  // Stores into `dataDir`, or into a temporary folder of its own when empty; `extraArgs` follow the
  // usual ones ("--face-lib", DIR). Throws std::runtime_error (with the service's output) when the
  // service does not come up.
  explicit UploadServiceProcess(std::filesystem::path dataDir = {}, std::vector<std::string> extraArgs = {});
  ~UploadServiceProcess();
  UploadServiceProcess(const UploadServiceProcess&) = delete;
  UploadServiceProcess& operator=(const UploadServiceProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  // The endpoint the station is given as apiUrl; with a mode, the same endpoint misbehaving that way
  // (modes: service/README.md).
  std::string apiUrl(std::string_view mode = {}) const;
  const std::filesystem::path& dataDir() const { return dataDir_; }
  // Everything the service printed so far.
  std::string output() const;

  // Sends SIGTERM and waits; returns the exit status (-1 when it had to be killed, or was not running).
  int stop();
  // Stops and starts again on the same data folder; the port changes.
  void restart();

 private:
  void start();

  std::filesystem::path workDir_;
  std::filesystem::path dataDir_;
  std::vector<std::string> extraArgs_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Where the build puts the service binary.
std::filesystem::path uploadServiceBinary();

// An event created with keys by "upload-service --data DIR event add SLUG --url ENDPOINT", as the
// command printed it (the guest link begins with ENDPOINT). Throws std::runtime_error when the command
// fails or does not print both.
struct CreatedEvent {
  std::string stationKey;
  std::string guestLink;
  std::string guestToken;  // the guest link's "token"
};
CreatedEvent createEvent(const std::filesystem::path& dataDir, const std::string& slug,
                         const std::string& endpoint = "http://127.0.0.1:47800/api.php");

}  // namespace qv::test
