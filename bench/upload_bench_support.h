#pragma once

// Shared by the upload benchmarks: the reference service as a child process, temp folders, memory.

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace qv::bench {

// Runs argv and waits; returns the exit status (-1 when it could not start).
inline int runProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The reference upload service on a free loopback port, storing into `data`.
class ServiceProcess {
 public:
  // `startMs`: how long the service may take to come up (it reads its whole data folder first).
  explicit ServiceProcess(const std::filesystem::path& work, int startMs = 10000) {
    const std::string binary = std::string(QV_BINARY_DIR) + "/service/upload-service";
    const std::string data = (work / "service-data").string();
    const std::string portFile = (work / "service.port").string();
    std::vector<std::string> args = {binary, "--port", "0", "--data", data, "--port-file", portFile};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + binary);
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < startMs / 50 && port_ == 0; ++i) {
      std::ifstream in(portFile);
      in >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) {
      // Not left running behind the failed benchmark (it holds the caller's stderr open).
      stop();
      throw std::runtime_error("the upload service did not start");
    }
  }
  ~ServiceProcess() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string apiUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::string randomFile(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&bytes[i], &state, 8);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
inline long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Starts a new peak-memory measurement (the kernel resets VmHWM to the current RSS).
inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace qv::bench
