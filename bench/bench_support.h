#pragma once

// Small helpers shared by the benchmark programs: statistics over repeated samples, temp user
// folders, child processes of the benchmark itself, and the memory of a process tree.

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv::bench {

// Microseconds on CLOCK_MONOTONIC: one clock for the whole machine, so a child's reading can be
// compared with its parent's.
inline gint64 nowUs() { return g_get_monotonic_time(); }

struct Summary {
  double median = 0, low = 0, high = 0, q1 = 0, q3 = 0;
  size_t count = 0;
};

inline double quantile(std::vector<double> sorted, double q) {
  if (sorted.empty()) return 0;
  const double at = q * double(sorted.size() - 1);
  const size_t below = size_t(at);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - double(below));
}

inline Summary summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  Summary s;
  s.count = samples.size();
  if (samples.empty()) return s;
  s.median = quantile(samples, 0.5);
  s.q1 = quantile(samples, 0.25);
  s.q3 = quantile(samples, 0.75);
  s.low = samples.front();
  s.high = samples.back();
  return s;
}

// "median 12.3 (IQR 11.9-12.8, range 11.0-15.2, n=21)"
inline std::string describe(const Summary& s, int precision = 1) {
  char text[200];
  std::snprintf(text, sizeof text, "median %.*f (IQR %.*f-%.*f, range %.*f-%.*f, n=%zu)", precision, s.median,
                precision, s.q1, precision, s.q3, precision, s.low, precision, s.high, s.count);
  return text;
}

using qv::testing::makeTempDir;

// Points HOME and the XDG folders at `home`, so nothing touches a real user's files. Must run
// before GLib first asks for the user folders.
inline void useHome(const std::filesystem::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(home / ".cache");
  std::filesystem::create_directories(home / ".local" / "share");
}

// Without a session bus every GTK and WebKit process autolaunches its own D-Bus daemon and
// accessibility bus, which outlive the sample and swamp the figures (bare `xvfb-run` has none).
// A benchmark that starts processes therefore runs itself again under `dbus-run-session`.
inline void ensureSessionBus(int argc, char** argv) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  std::vector<char*> args;
  args.push_back(const_cast<char*>("dbus-run-session"));
  args.push_back(const_cast<char*>("--"));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("dbus-run-session", args.data());
  std::fprintf(stderr, "dbus-run-session not found: running without a session bus\n");
}

inline std::string selfExe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A copy of this program started with other arguments; its stdout comes back through a pipe
// and its stdin is a pipe the parent closes to ask it to finish.
class Child {
 public:
  Child(const std::vector<std::string>& args, gint64* startedUs) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    const std::string exe = selfExe();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (startedUs) *startedUs = nowUs();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(in[0], STDIN_FILENO);
      close(out[0]);
      close(out[1]);
      close(in[0]);
      close(in[1]);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Child() {
    closeInput();
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !reaped_) {
      // Only reached when something went wrong: this child was started here.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line the child prints; nullopt on end of output or time-out.
  std::optional<std::string> readLine(int timeoutMs) {
    const gint64 deadline = nowUs() + gint64(timeoutMs) * 1000;
    while (true) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const gint64 left = (deadline - nowUs()) / 1000;
      if (left <= 0) return std::nullopt;
      pollfd pfd{out_, POLLIN, 0};
      const int ready = poll(&pfd, 1, int(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, size_t(n));
    }
  }

  // Reads lines until one starts with `prefix`; returns the rest of it.
  std::optional<std::string> expect(const std::string& prefix, int timeoutMs) {
    const gint64 deadline = nowUs() + gint64(timeoutMs) * 1000;
    while (true) {
      const int left = int((deadline - nowUs()) / 1000);
      auto line = readLine(std::max(left, 0));
      if (!line) return std::nullopt;
      if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
  }

  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Closes stdin (the child's cue to finish) and waits for it; kills it after `timeoutMs`.
  int finish(int timeoutMs = 10000) {
    closeInput();
    const gint64 deadline = nowUs() + gint64(timeoutMs) * 1000;
    int status = 0;
    while (nowUs() < deadline) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        return status;
      }
      g_usleep(5000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

// Makes this process the reaper of its orphaned descendants, so WebKit's helper processes of a
// finished sample end up here and can be waited for before the next sample starts.
inline void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Waits until every descendant left over from earlier samples has exited (at most `timeoutMs`).
inline void reapLeftovers(int timeoutMs = 10000) {
  const gint64 deadline = nowUs() + gint64(timeoutMs) * 1000;
  while (nowUs() < deadline) {
    const pid_t done = waitpid(-1, nullptr, WNOHANG);
    if (done < 0 && errno == ECHILD) return;
    if (done == 0) g_usleep(5000);
  }
}

struct ProcessMemory {
  pid_t pid = 0;
  std::string name;
  long rssKb = 0;
  long pssKb = 0;
};

inline pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// `root` and all its descendants with their resident and proportional set sizes.
inline std::vector<ProcessMemory> processTreeMemory(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    children[parentOf(pid)].push_back(pid);
  }
  std::vector<ProcessMemory> tree;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t child : children[pid]) todo.push_back(child);
    ProcessMemory memory;
    memory.pid = pid;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, memory.name);
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (rollup >> key) {
      if (key == "Rss:" && rollup >> value >> unit)
        memory.rssKb = value;
      else if (key == "Pss:" && rollup >> value >> unit)
        memory.pssKb = value;
    }
    tree.push_back(memory);
  }
  return tree;
}

inline int intArg(int argc, char** argv, const std::string& name, int fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(prefix, 0) == 0) return std::atoi(arg.c_str() + prefix.size());
  }
  return fallback;
}

inline std::string stringArg(int argc, char** argv, const std::string& name, const std::string& fallback = "") {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
  }
  return fallback;
}

}  // namespace qv::bench
