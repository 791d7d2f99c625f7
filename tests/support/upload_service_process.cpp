/*
 * Runs the upload service binary as a child process, either as a long-lived server or for one
 * "event add" command. A server start spawns the child with port 0, then polls a port file in the
 * work folder until the real port appears there, and the URLs are built from that port. Stopping
 * clears the stored pid, signals the child and reaps it through the same polling wait that the
 * one-off command uses. The work folder holds the port file and the log, so it has to exist before
 * the first start and outlive the child.
 */
#include "upload_service_process.h"

#include "temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {
namespace fs = std::filesystem;
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(10);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the child up to `timeout`; its exit status, or nothing while it still runs.
bool waitFor(pid_t pid, std::chrono::milliseconds timeout, int& status) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // WNOHANG makes the call return 0 at once while the child runs, so the deadline can be checked
    // between polls; a successful call also reaps the child.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD, also ends the wait, because polling further could
    // not yield a status. In that case `status` keeps the value the caller gave it.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

fs::path uploadServiceBinary() { return fs::path(QV_BINARY_DIR) / "service" / "upload-service"; }

CreatedEvent createEvent(const fs::path& dataDir, const std::string& slug, const std::string& endpoint) {
  fs::create_directories(dataDir);
  // The command's output goes to a file beside the data: its station key reaches no log of the test.
  const fs::path out = dataDir.parent_path() / (".event-add-" + std::to_string(::getpid()) + "-" + slug);
  std::string binary = uploadServiceBinary().string();
  const std::string data = dataDir.string();
  // posix_spawn wants mutable char pointers, hence the casts. The array only borrows the strings,
  // so they have to stay alive until the spawn returns; the null entry ends the list.
  std::vector<char*> argv = {binary.data(),
                             const_cast<char*>("--data"),
                             const_cast<char*>(data.c_str()),
                             const_cast<char*>("event"),
                             const_cast<char*>("add"),
                             const_cast<char*>(slug.c_str()),
                             const_cast<char*>("--url"),
                             const_cast<char*>(endpoint.c_str()),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Mode 0600 keeps the printed key readable by the owner alone while the file exists.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + binary);
  int status = 0;
  waitFor(pid, kStopTimeout, status);
  const std::string text = readFile(out);
  // Removed before the result is checked, so a failed command does not leave its output behind
  // either.
  fs::remove(out);
  // Finds "label: " and returns the rest of that line, or an empty string when the label is
  // absent. With "station key: abc" at offset 0, the value starts at 0 + 11 + 2 = 13 and gives
  // "abc".
  const auto line = [&](const std::string& label) {
    const auto at = text.find(label + ": ");
    if (at == std::string::npos) return std::string();
    const auto start = at + label.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
  };
  CreatedEvent event{line("station key"), line("guest link"), ""};
  const auto token = event.guestLink.find("&token=");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || event.stationKey.empty() || token == std::string::npos) {
    throw std::runtime_error("event add " + slug + " failed");
  }
  // "&token=" is 7 characters long, so this takes everything in the link after it.
  event.guestToken = event.guestLink.substr(token + 7);
  return event;
}

UploadServiceProcess::UploadServiceProcess(fs::path dataDir, std::vector<std::string> extraArgs)
    : dataDir_(std::move(dataDir)), extraArgs_(std::move(extraArgs)) {
  workDir_ = qv::testing::makeTempDir("qv-upload-service-XXXXXX");
  // The default data folder lies inside the work folder and is removed with it; a folder given by
  // the caller lies where the caller chose and is not deleted by name.
  if (dataDir_.empty()) dataDir_ = workDir_ / "data";
  // A constructor that throws gets no destructor call, so the work folder has to be removed here.
  try {
    start();
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(workDir_, ignored);
    throw;
  }
}

UploadServiceProcess::~UploadServiceProcess() {
  stop();
  std::error_code ignored;
  fs::remove_all(workDir_, ignored);
}

std::string UploadServiceProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string UploadServiceProcess::apiUrl(std::string_view mode) const {
  if (mode.empty()) return baseUrl() + "/api.php";
  return baseUrl() + "/mode/" + std::string(mode) + "/api.php";
}

std::string UploadServiceProcess::output() const { return readFile(workDir_ / "service.log"); }

void UploadServiceProcess::start() {
  fs::path portFile = workDir_ / "port";
  // After a restart the file still holds the previous run's port, and the polling loop below would
  // take it for the new one.
  fs::remove(portFile);
  std::string binary = uploadServiceBinary().string();
  std::string data = dataDir_.string();
  std::string portPath = portFile.string();
  std::string log = (workDir_ / "service.log").string();
  std::vector<char*> argv = {
      binary.data(), const_cast<char*>("--port"),      const_cast<char*>("0"), const_cast<char*>("--data"),
      data.data(),   const_cast<char*>("--port-file"), portPath.data()};
  // The pointers refer to the strings in the member itself, which outlives the spawn and serves
  // again on the next start.
  for (std::string& arg : extraArgs_) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND keeps the output of earlier runs, so after a restart the log covers them all.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: stdout must already be the log when stderr is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The test process may block or ignore signals (a GLib or gtest set-up); the service starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags posix_spawn would ignore the mask and the default set stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int error = ::posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps stop() from signalling some other
    // process.
    pid_ = -1;
    throw std::system_error(error, std::generic_category(), "cannot start " + binary);
  }

  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A file that does not exist yet reads as empty, the same as one created but not yet written,
    // so both cases just poll again.
    std::string text = readFile(portFile);
    if (!text.empty()) {
      port_ = std::stoi(text);
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its pid may be reused and must not be signalled later.
      pid_ = -1;
      throw std::runtime_error("upload-service ended at start:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // When the constructor is the caller, no destructor will follow, so the child has to be ended
  // before throwing.
  stop();
  throw std::runtime_error("upload-service did not come up:\n" + output());
}

int UploadServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  pid_t pid = pid_;
  // Cleared before the signal, so a second call, such as the destructor's after an explicit
  // stop(), returns -1 at once.
  pid_ = -1;
  int status = 0;
  ::kill(pid, SIGTERM);
  if (!waitFor(pid, kStopTimeout, status)) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught; this second wait is there to reap the child so that no zombie
    // stays behind.
    waitFor(pid, kStopTimeout, status);
    return -1;
  }
  // A child that exits with code 0 after SIGTERM gives 0; one that dies from the signal itself has
  // no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The new run asks for a free port again, so URLs obtained earlier have to be fetched anew.
void UploadServiceProcess::restart() {
  stop();
  start();
}

}  // namespace qv::test
