// upload-service: the reference web service for the station's uploads.
//   upload-service --port N --data DIR [--host ADDR] [--port-file FILE] [--guest DIR] [--face-lib DIR]
//                  [--created-events-only] [--head-timeout SECONDS]
//   upload-service --data DIR event add|list|key|remove ...  (event_command.h)
// Port 0 picks a free port; FILE then tells it to whoever started the service. The guests' page is
// served from --guest (default: "guest" beside the binary, or the installed one), the face library it uses from
// --face-lib (default: the service's own copy, "face" beside the binary or the installed one), and the
// venue screen's QR code from "station" beside the binary (or the installed one).

#include <signal.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "event_command.h"
#include "event_keys.h"
#include "http_server_soup.h"
#include "service_routes.h"
#include "upload_store.h"

namespace {

constexpr const char* kUsage =
    "usage: upload-service --port N --data DIR [--host ADDR] [--port-file FILE] [--guest DIR] [--face-lib DIR]\n"
    "                      [--created-events-only] [--head-timeout SECONDS] [--loops N]\n";

struct Options {
  std::string host = "127.0.0.1";
  bool createdEventsOnly = false;
  std::vector<std::string> eventArgs;  // "event ...": what follows it
  bool eventCommand = false;
  int port = -1;
  int headTimeout = 30;  // seconds: ServerLimits::headTimeout
  int loops = 4;         // ServerLimits::loops
  std::filesystem::path data;
  std::filesystem::path portFile;
  std::filesystem::path guest;
  std::filesystem::path faceLib;
};

std::filesystem::path binaryDir() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// A folder of the service's own files: `name` beside the binary in the build tree, or the installed
// <prefix>/share/quorvel-upload-service/<name> beside <prefix>/bin. "guest" holds the guests' pages,
// "face" the face library they load (the service's own copy), "station" the station's files the
// venue screen shares.
std::filesystem::path serviceFilesDir(const char* name) {
  const auto dir = binaryDir();
  const auto installed = dir / ".." / "share" / "quorvel-upload-service" / name;
  std::error_code error;
  if (!std::filesystem::is_directory(dir / name, error) && std::filesystem::is_directory(installed, error)) {
    return std::filesystem::weakly_canonical(installed, error);
  }
  return dir / name;
}

// Each connection holds a descriptor: a venue's thousand phones need more than the usual 1,024.
void allowManyConnections() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// `text` as a whole number from `least` to `most`, into `out`; false (and `out` as it was) otherwise.
bool wholeNumberIn(std::string_view text, int least, int most, int& out) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) return false;
  out = value;
  return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "event") {
      options.eventCommand = true;
      options.eventArgs.assign(argv + i + 1, argv + argc);
      return !options.data.empty();
    }
    if (flag == "--created-events-only") {
      options.createdEventsOnly = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    if (flag == "--port") {
      if (!wholeNumberIn(value, 0, 65535, options.port)) return false;
    } else if (flag == "--head-timeout") {
      if (!wholeNumberIn(value, 1, 3600, options.headTimeout)) return false;
    } else if (flag == "--loops") {
      if (!wholeNumberIn(value, 1, 64, options.loops)) return false;
    } else if (flag == "--host") {
      options.host = value;
    } else if (flag == "--data") {
      options.data = value;
    } else if (flag == "--port-file") {
      options.portFile = value;
    } else if (flag == "--guest") {
      options.guest = value;
    } else if (flag == "--face-lib") {
      options.faceLib = value;
    } else {
      return false;
    }
  }
  return options.port >= 0 && !options.data.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::cerr << kUsage << qv::service::kEventUsage;
    return 2;
  }
  if (options.eventCommand) return qv::service::runEventCommand(options.data, options.eventArgs, std::cout, std::cerr);

  // A client that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // A shell starting us in the background may have set SIGINT to "ignore", which would discard it.
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  qv::service::SoupHttpServer::holdStopSignals();
  allowManyConnections();

  if (VIPS_INIT(argv[0]) != 0) {
    std::cerr << "upload-service: libvips cannot start\n";
    return 1;
  }
  // Thumbnails are made one per worker; libvips' own threads would only compete with them.
  vips_concurrency_set(1);
  // A photo sent again has new files under the same names: nothing may come from a cached decode.
  vips_cache_set_max(0);

  try {
    qv::service::UploadStore store(std::filesystem::absolute(options.data));
    qv::service::EventIndex index;
    index.load(store.root());
    qv::service::GuestFiles guestFiles{
        std::filesystem::absolute(options.guest.empty() ? serviceFilesDir("guest") : options.guest),
        std::filesystem::absolute(options.faceLib.empty() ? serviceFilesDir("face") : options.faceLib),
        std::filesystem::absolute(serviceFilesDir("station"))};
    qv::service::EventKeys keys(store.root() / ".events.json");
    keys.load();
    // Events made by their first upload are for trials and tests on this machine only.
    const bool firstUploadCreates = qv::service::isLoopbackHost(options.host) && !options.createdEventsOnly;
    qv::service::ServiceContext context(store, index, guestFiles, keys, firstUploadCreates);

    qv::service::SoupHttpServer server(
        [&context](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
          qv::service::answerRequest(req, res, read, context);
        },
        [&context](const httplib::Request& req) {
          if (qv::service::isStationRequest(req)) return qv::service::Lane::Stations;
          return qv::service::isAnsweredFromMemory(req, context) ? qv::service::Lane::Loop : qv::service::Lane::Guests;
        },
        qv::service::ServerLimits{.headTimeout = std::chrono::seconds(options.headTimeout),
                                  .loops = static_cast<std::size_t>(options.loops)});
    std::string error;
    const int port = server.listen(options.host, options.port, error);
    if (port <= 0) {
      std::cerr << "upload-service: cannot listen on " << options.host << ":" << options.port << ": " << error << "\n";
      return 1;
    }
    if (!options.portFile.empty()) qv::service::writeFileAtomically(options.portFile, std::to_string(port) + "\n");
    std::cout << "listening on " << options.host << ":" << port << std::endl;
    // SIGTERM and SIGINT end waits at once; the requests already read are answered.
    server.run([&context] { context.stop(); });
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "upload-service: " << e.what() << "\n";
    return 1;
  }
}
