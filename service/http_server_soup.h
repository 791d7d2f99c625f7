#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qv::service {

// How the service answers one request: a plain function from the request to the response, reading the
// body (if it wants it) through `read` as it arrives. Runs on a worker thread, never on the loop.
using RequestHandler =
    std::function<void(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read)>;

// Who answers a request: the loop itself, for a request answered from memory at once (nothing on it may
// wait for a disk or a lock held long); otherwise workers, the guests' apart from the stations', so that
// the guests' requests never queue behind an upload.
enum class Lane { Loop, Guests, Stations };
using LaneChooser = std::function<Lane(const httplib::Request& req)>;

// What one connection may cost. Idle connections cost a socket, not a thread.
struct ServerLimits {
  // A request's head must have arrived this long after the connection was ready for it (an idle
  // kept-alive connection included); otherwise the connection is closed (slowloris).
  std::chrono::seconds headTimeout{30};
  // A body that stops arriving, or an answer the client stops reading, for this long.
  std::chrono::seconds transferTimeout{60};
  // A request line (method, target, version) longer than this answers 414.
  std::size_t longestTarget = 8192;
  // Main loops, each with a listening socket of the same port; the kernel spreads connections over them.
  std::size_t loops = 4;
  std::size_t guestThreads = 8;
  std::size_t stationThreads = 32;
};

// The service's HTTP core: libsoup's SoupServer on GLib main contexts (`loops` of them, the first on the
// thread that calls run()). A loop moves bytes and answers the requests of Lane::Loop; every other request
// goes to a worker of its lane, with its message paused until the answer is ready. A body up to 64 KB is read whole
// before the handler runs; a larger one is handed to the handler as it arrives (reading pauses while more than a few MB
// wait for it).
class SoupHttpServer {
 public:
  SoupHttpServer(RequestHandler handler, LaneChooser lane, ServerLimits limits = {});
  ~SoupHttpServer();
  SoupHttpServer(const SoupHttpServer&) = delete;
  SoupHttpServer& operator=(const SoupHttpServer&) = delete;

  // Listens on `host` (an IP address or a name), port `port` (0: a free one). The port, or -1 with
  // `error` set.
  int listen(const std::string& host, int port, std::string& error);

  // Serves until SIGTERM or SIGINT. Then `onStop` runs (on the loop), no new request is taken, idle
  // connections close, and requests already read are answered before it returns.
  void run(const std::function<void()>& onStop);

  // Holds SIGTERM and SIGINT back in this thread and every thread it starts from now on, until run() takes
  // them: called first thing, a stop asked for while the service starts is not lost.
  static void holdStopSignals();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::service
