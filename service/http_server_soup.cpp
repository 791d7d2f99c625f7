#include "http_server_soup.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection_sockets.h"
#include "multipart_parser.h"
#include "poll_turns.h"
#include "request_body.h"
#include "worker_pool.h"

namespace qv::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargestReadWhole = 64 * 1024;
constexpr std::size_t kPauseAbove = 4 << 20;
constexpr std::size_t kResumeBelow = 1 << 20;
constexpr int kListenBacklog = 1024;
// Connections (other than the stations') a loop's round takes at most (Loop::takeInTurn).
constexpr std::size_t kConnectionsPerRound = 32;
// Answers larger than this have their writing watched piece by piece (ServerLimits::transferTimeout).
constexpr std::size_t kWatchedAnswer = 256 * 1024;
// Requests already read get this long to be answered when the service stops.
constexpr auto kStopGrace = std::chrono::seconds(10);

// One request, shared by the loop and the worker answering it.
struct Exchange {
  Exchange() : body(kPauseAbove, kResumeBelow) {}
  httplib::Request req;
  httplib::Response res;
  RequestBody body;
  Lane lane = Lane::Guests;
  // The loop's own: null once the message is gone.
  SoupServerMessage* msg = nullptr;
  bool streamed = false;  // the handler runs while the body arrives
  bool answered = false;  // the handler returned
  bool waiting = false;   // the message is paused for the answer
};

// Where a message is, for its time limits.
enum class Phase { Head, Body, Working, Writing };

struct Watch {
  Phase phase = Phase::Head;
  Clock::time_point deadline;
  std::shared_ptr<Exchange> exchange;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int portOf(GSocketAddress* address) {
  return G_IS_INET_SOCKET_ADDRESS(address) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)) : -1;
}

std::string hostOf(GSocketAddress* address) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return {};
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address)));
  std::string host = text ? text : "";
  g_free(text);
  return host;
}

// The request as the handlers know it: path and query items decoded the way they always were.
void fillRequest(SoupServerMessage* msg, httplib::Request& req) {
  req.method = soup_server_message_get_method(msg);
  GUri* uri = soup_server_message_get_uri(msg);
  const char* path = uri ? g_uri_get_path(uri) : "";
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  req.target = std::string(path ? path : "") + (query ? std::string("?") + query : "");
  req.path = httplib::detail::decode_url(path ? path : "", false);
  if (query && *query) httplib::detail::parse_query_text(query, req.params);
  req.version = soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 ? "HTTP/1.0" : "HTTP/1.1";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.emplace(name, value);
  req.remote_addr = hostOf(soup_server_message_get_remote_address(msg));
  req.remote_port = portOf(soup_server_message_get_remote_address(msg));
  req.local_addr = hostOf(soup_server_message_get_local_address(msg));
  req.local_port = portOf(soup_server_message_get_local_address(msg));
}

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

void closeConnection(SoupServerMessage* msg) {
  if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

// What every loop shares: the handler, the workers and the stop.
struct Shared {
  Shared(RequestHandler handler, LaneChooser lane, ServerLimits limits)
      : handler(std::move(handler)),
        lane(std::move(lane)),
        limits(limits),
        guests(std::make_unique<WorkerPool>(limits.guestThreads)),
        stations(std::make_unique<WorkerPool>(limits.stationThreads)) {}

  RequestHandler handler;
  LaneChooser lane;
  ServerLimits limits;
  std::unique_ptr<WorkerPool> guests;
  std::unique_ptr<WorkerPool> stations;
  int port = -1;
  std::function<void()> onStop;
};

// One SoupServer on one GLib main context, with the messages its thread looks after. Loop 0 runs on the
// default context (where the stop signals arrive), the others each on a thread of its own.
struct Loop {
  explicit Loop(Shared& shared, GMainContext* context) : shared(shared), limits(shared.limits), context(context) {
    loop = g_main_loop_new(context, FALSE);
    g_main_context_push_thread_default(context);
    // The handlers decode the path themselves, as they always did.
    server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
    g_signal_connect(server, "request-started", G_CALLBACK(requestStarted), this);
    soup_server_add_early_handler(server, nullptr, headRead, this, nullptr);
    soup_server_add_handler(server, nullptr, requestRead, this, nullptr);
    g_main_context_set_poll_func(context, pollInTurn);
    g_main_context_pop_thread_default(context);
  }

  Shared& shared;
  const ServerLimits& limits;
  GMainContext* context;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;
  bool stopping = false;
  Clock::time_point stopBy;
  std::unordered_map<SoupServerMessage*, Watch> watches;
  // The connections that carried a station's request, by descriptor (each socket held, so that its
  // descriptor is not another connection's while it is listed): taken in every round (takeInTurn).
  std::unordered_map<int, GSocket*> stationSockets;
  std::vector<int> others;  // takeInTurn's
  int listeningFd = -1;     // the loop's listening socket's: taken in every round too
  int lastTaken = -1;       // the last descriptor a round took in turn

  // Runs `job` on the loop.
  void onLoop(std::function<void()> job, gint priority = G_PRIORITY_DEFAULT) {
    g_main_context_invoke_full(
        context, priority,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // What a worker hands back for a station's upload goes before the loop's other work: a loop busy with
  // guests' connections takes it first in its next round.
  static gint priorityOf(const Exchange& exchange) {
    return exchange.lane == Lane::Stations ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT;
  }

  Watch* watchOf(SoupServerMessage* msg) {
    auto found = watches.find(msg);
    return found == watches.end() ? nullptr : &found->second;
  }

  // The worker's side of a body: each piece to `take`, in order. False when the connection went away
  // or `take` refused.
  bool readBody(const std::shared_ptr<Exchange>& exchange, const std::function<bool(const char*, std::size_t)>& take) {
    for (;;) {
      std::string piece;
      bool resume = false;
      const RequestBody::Next next = exchange->body.next(piece, resume);
      if (resume)
        onLoop(
            [exchange] {
              if (exchange->msg) soup_server_message_unpause(exchange->msg);
            },
            priorityOf(*exchange));
      if (next != RequestBody::Next::Piece) return next == RequestBody::Next::End;
      if (!take(piece.data(), piece.size())) return false;
    }
  }

  httplib::ContentReader readerFor(const std::shared_ptr<Exchange>& exchange) {
    auto plain = [this, exchange](const httplib::ContentReceiver& receive) { return readBody(exchange, receive); };
    auto multipart = [this, exchange](const httplib::MultipartContentHeader& header,
                                      const httplib::ContentReceiver& receive) {
      auto boundary = multipartBoundary(exchange->req.get_header_value("Content-Type"));
      if (!boundary) return false;
      MultipartParser parser(
          *boundary,
          [&](const PartHead& head) {
            httplib::MultipartFormData part;
            part.name = head.name;
            part.filename = head.filename;
            part.content_type = head.contentType;
            return header(part);
          },
          receive);
      return readBody(exchange, [&](const char* data, std::size_t length) { return parser.feed(data, length); }) &&
             parser.complete();
    };
    return httplib::ContentReader(plain, multipart);
  }

  // A request of Lane::Loop, its body already whole: answered now, on the loop.
  void answerHere(const std::shared_ptr<Exchange>& exchange) {
    try {
      shared.handler(exchange->req, exchange->res, readerFor(exchange));
    } catch (const std::exception&) {
      failed(exchange->res);
    }
    exchange->body.close();
    exchange->answered = true;
    respond(*exchange);
  }

  static void failed(httplib::Response& res) {
    res = httplib::Response();
    res.status = 500;
    res.set_header("Connection", "close");
  }

  void dispatch(const std::shared_ptr<Exchange>& exchange) {
    WorkerPool& pool = exchange->lane == Lane::Stations ? *shared.stations : *shared.guests;
    pool.post([this, exchange] {
      try {
        shared.handler(exchange->req, exchange->res, readerFor(exchange));
      } catch (const std::exception&) {
        failed(exchange->res);
      }
      const bool resume = exchange->body.close();
      onLoop([this, exchange, resume] { answered(exchange, resume); }, priorityOf(*exchange));
    });
  }

  // On the loop, once the handler returned.
  void answered(const std::shared_ptr<Exchange>& exchange, bool resume) {
    exchange->answered = true;
    SoupServerMessage* msg = exchange->msg;
    if (!msg) return;
    // The rest of a body the handler did not read is received and dropped.
    if (resume) soup_server_message_unpause(msg);
    if (exchange->waiting) {
      exchange->waiting = false;
      respond(*exchange);
      soup_server_message_unpause(msg);
    }
  }

  void respond(Exchange& exchange) {
    SoupServerMessage* msg = exchange.msg;
    httplib::Response& res = exchange.res;
    // A handler that set no status answers 200.
    const int status = res.status > 0 ? res.status : 200;
    const std::size_t answerSize = res.body.size();
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : res.headers) {
      if (!equalsIgnoringCase(name, "Content-Length"))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (status >= 200 && status != 204 && status != 304) {
      soup_message_headers_set_content_length(headers, static_cast<goffset>(res.body.size()));
      auto* owned = new std::string(std::move(res.body));
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      soup_message_body_append_bytes(body, bytes);
      soup_message_body_complete(body);
      g_bytes_unref(bytes);
    }
    if (Watch* watch = watchOf(msg)) *watch = {Phase::Writing, Clock::now() + limits.transferTimeout, nullptr};
    // A large answer's time limit starts again with each piece the client takes; a small one goes into the
    // socket's buffer at once. (Connected only where needed: a signal handler takes a lock every loop shares.)
    if (answerSize > kWatchedAnswer) g_signal_connect(msg, "wrote-body-data", G_CALLBACK(wroteBodyData), this);
  }

  static void requestStarted(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    self->watches[msg] = {Phase::Head, Clock::now() + self->limits.headTimeout, nullptr};
    // Told when the message is finalized. (Data of the message's own rather than a weak reference, which
    // takes a lock every loop shares.)
    g_object_set_qdata_full(G_OBJECT(msg), messageQuark(), new Gone{self, msg}, messageGone);
    if (GSocket* socket = soup_server_message_get_socket(msg)) {
      // Small answers go out at once instead of waiting for the client's delayed acknowledgement.
      g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
      if (self->stopping) g_socket_shutdown(socket, TRUE, FALSE, nullptr);
    }
  }

  struct Gone {
    Loop* loop;
    SoupServerMessage* msg;
  };
  static GQuark messageQuark() { return g_quark_from_static_string("qv-loop-message"); }

  static void messageGone(gpointer data) {
    std::unique_ptr<Gone> gone(static_cast<Gone*>(data));
    Loop* self = gone->loop;
    auto found = self->watches.find(gone->msg);
    if (found == self->watches.end()) return;
    if (const auto& exchange = found->second.exchange) {
      exchange->msg = nullptr;
      exchange->body.lose();
    }
    self->watches.erase(found);
  }

  // After the head, before the body.
  static void headRead(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    Watch* watch = self->watchOf(msg);
    if (!watch) return;
    auto exchange = std::make_shared<Exchange>();
    exchange->msg = msg;
    fillRequest(msg, exchange->req);
    if (exchange->req.target.size() > self->limits.longestTarget) {
      soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_URI_TOO_LONG, nullptr);
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
      *watch = {Phase::Writing, Clock::now() + self->limits.transferTimeout, nullptr};
      return;
    }
    exchange->lane = self->shared.lane(exchange->req);
    if (exchange->lane == Lane::Stations) self->markStation(msg);
    *watch = {Phase::Body, Clock::now() + self->limits.transferTimeout, exchange};
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    exchange->streamed = encoding == SOUP_ENCODING_CHUNKED ||
                         (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                          soup_message_headers_get_content_length(headers) > static_cast<goffset>(kLargestReadWhole));
    if (exchange->streamed) {
      if (exchange->lane == Lane::Loop) exchange->lane = Lane::Guests;
      soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
      g_signal_connect(msg, "got-chunk", G_CALLBACK(gotChunk), self);
      g_signal_connect(msg, "got-body", G_CALLBACK(gotBody), self);
      self->dispatch(exchange);
    }
  }

  static void gotChunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    Watch* watch = self->watchOf(msg);
    if (!watch || !watch->exchange) return;
    watch->deadline = Clock::now() + self->limits.transferTimeout;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (watch->exchange->body.push(bytes, size)) soup_server_message_pause(msg);
  }

  static void gotBody(SoupServerMessage* msg, gpointer data) {
    Watch* watch = static_cast<Loop*>(data)->watchOf(msg);
    if (watch && watch->exchange) watch->exchange->body.end();
  }

  static void wroteBodyData(SoupServerMessage* msg, guint, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    if (Watch* watch = self->watchOf(msg); watch && watch->phase == Phase::Writing) {
      watch->deadline = Clock::now() + self->limits.transferTimeout;
    }
  }

  // After the whole request was read.
  static void requestRead(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    Watch* watch = self->watchOf(msg);
    if (!watch || !watch->exchange) return;
    const auto exchange = watch->exchange;
    watch->phase = Phase::Working;
    if (!exchange->streamed) {
      GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
      gsize size = 0;
      const auto* body = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      exchange->body.push(body, size);
      exchange->body.end();
      g_bytes_unref(bytes);
      if (exchange->lane == Lane::Loop) return self->answerHere(exchange);
      self->dispatch(exchange);
    }
    if (exchange->answered) {
      self->respond(*exchange);
    } else {
      exchange->waiting = true;
      soup_server_message_pause(msg);
    }
  }

  // Once a second: connections past their time limit are closed.
  static gboolean sweep(gpointer data) {
    auto* self = static_cast<Loop*>(data);
    const auto now = Clock::now();
    for (auto& [msg, watch] : self->watches) {
      if (watch.phase != Phase::Working && watch.deadline < now) {
        watch.deadline = Clock::time_point::max();
        closeConnection(msg);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  // On this loop: no new request, and the loop ends once its messages are done (or the grace is over).
  void stop() {
    stopping = true;
    stopBy = Clock::now() + kStopGrace;
    GSource* poll = g_timeout_source_new(10);
    g_source_set_callback(poll, stopWhenDone, this, nullptr);
    g_source_attach(poll, context);
    g_source_unref(poll);
  }

  static gboolean stopWhenDone(gpointer data) {
    auto* self = static_cast<Loop*>(data);
    if (!self->watches.empty() && Clock::now() < self->stopBy) return G_SOURCE_CONTINUE;
    g_main_loop_quit(self->loop);
    return G_SOURCE_REMOVE;
  }

  // Runs `job` on this loop, from any thread.
  void post(std::function<void()> job) { onLoop(std::move(job)); }

  void markStation(SoupServerMessage* msg) {
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    const int fd = g_socket_get_fd(socket);
    if (fd >= 0 && !stationSockets.contains(fd)) stationSockets.emplace(fd, G_SOCKET(g_object_ref(socket)));
  }

  void forgetStations() {
    for (const auto& entry : stationSockets) g_object_unref(entry.second);
    stationSockets.clear();
  }

  // A station's connection and the listening socket are taken in every round, whatever else is ready.
  bool alwaysTaken(int fd) const { return fd == listeningFd || stationSockets.contains(fd); }

  // After the loop's poll: what this round takes of what is ready (poll_turns.h): every descriptor
  // alwaysTaken names, and at most kConnectionsPerRound others, in turn; the rest stay ready for the
  // next round, a poll away. GLib takes everything one poll found in one round, and at a venue a round
  // over a few hundred phones' connections that never pause lasts as long as one of their requests
  // (25-30 ms): each step of an upload (its head read, its worker's answer taken, its answer written)
  // and each new connection would wait for the end of one. Returns how many descriptors stay ready.
  gint takeInTurn(GPollFD* fds, guint count, gint ready) {
    std::erase_if(stationSockets, [](const auto& entry) {
      if (!g_socket_is_closed(entry.second)) return false;
      g_object_unref(entry.second);
      return true;
    });
    return qv::service::takeInTurn(
        fds, count, ready, kConnectionsPerRound, [this](int fd) { return alwaysTaken(fd); }, lastTaken, others);
  }

  // The loop whose thread this is, for its poll function (GLib's takes no data of its own).
  static Loop*& polling() {
    thread_local Loop* loop = nullptr;
    return loop;
  }

  static gint pollInTurn(GPollFD* fds, guint count, gint timeout) {
    const gint ready = g_poll(fds, count, timeout);
    Loop* loop = polling();
    return ready > 0 && loop ? loop->takeInTurn(fds, count, ready) : ready;
  }

  // Runs this loop on the calling thread until it is quit.
  void runHere() {
    polling() = this;
    g_main_loop_run(loop);
    polling() = nullptr;
  }
};

}  // namespace

struct SoupHttpServer::Impl {
  Impl(RequestHandler handler, LaneChooser lane, ServerLimits limits)
      : shared(std::move(handler), std::move(lane), limits) {}
  Shared shared;
  std::vector<std::unique_ptr<Loop>> loops;
  bool stopping = false;

  static gboolean stopSignal(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->stopping) return G_SOURCE_CONTINUE;
    self->stopping = true;
    if (self->shared.onStop) self->shared.onStop();
    // Idle connections close; answers still being worked on or written go out.
    stopReadingAll(self->shared.port);
    for (auto& loop : self->loops) {
      Loop* each = loop.get();
      each->post([each] { each->stop(); });
    }
    return G_SOURCE_CONTINUE;
  }
};

SoupHttpServer::SoupHttpServer(RequestHandler handler, LaneChooser lane, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(lane), limits)) {
  const std::size_t loops = std::max<std::size_t>(1, limits.loops);
  for (std::size_t i = 0; i < loops; ++i) {
    GMainContext* context = i == 0 ? g_main_context_ref_thread_default() : g_main_context_new();
    impl_->loops.push_back(std::make_unique<Loop>(impl_->shared, context));
  }
}

SoupHttpServer::~SoupHttpServer() {
  // The workers finish what they hold (a body still awaited is cut short); what they hand back finds its
  // message gone or answers it.
  for (auto& loop : impl_->loops) {
    for (const auto& entry : loop->watches) {
      if (entry.second.exchange) entry.second.exchange->body.lose();
    }
  }
  impl_->shared.guests.reset();
  impl_->shared.stations.reset();
  for (auto& loop : impl_->loops) {
    while (g_main_context_iteration(loop->context, FALSE)) {
    }
    for (const auto& entry : loop->watches)
      delete static_cast<Loop::Gone*>(g_object_steal_qdata(G_OBJECT(entry.first), Loop::messageQuark()));
    loop->watches.clear();
    soup_server_disconnect(loop->server);
    loop->forgetStations();
    g_object_unref(loop->server);
    while (g_main_context_iteration(loop->context, FALSE)) {
    }
    g_main_loop_unref(loop->loop);
    g_main_context_unref(loop->context);
  }
}

namespace {

// A listening socket on `address`:`port` that shares its port with the other loops' (the kernel spreads
// new connections over them). Null, with `failure` set, when it cannot listen.
GSocket* listeningSocket(GInetAddress* address, int port, GError** failure) {
  GSocket* socket =
      g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, failure);
  if (!socket) return nullptr;
  // A venue's phones connect by the hundred at once (the kernel caps it at net.core.somaxconn).
  g_socket_set_listen_backlog(socket, kListenBacklog);
  // Bound by hand: g_socket_bind() turns SO_REUSEPORT off again for a stream socket.
  GSocketAddress* where = g_inet_socket_address_new(address, static_cast<guint16>(port));
  sockaddr_storage native{};
  const int fd = g_socket_get_fd(socket);
  const int on = 1;
  bool ok = g_socket_address_to_native(where, &native, sizeof native, failure);
  if (ok && (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
             ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
             ::bind(fd, reinterpret_cast<sockaddr*>(&native),
                    static_cast<socklen_t>(g_socket_address_get_native_size(where))) != 0)) {
    const int code = errno;
    g_set_error(failure, G_IO_ERROR, g_io_error_from_errno(code), "cannot bind: %s", g_strerror(code));
    ok = false;
  }
  ok = ok && g_socket_listen(socket, failure);
  g_object_unref(where);
  if (!ok) g_clear_object(&socket);
  return socket;
}

}  // namespace

int SoupHttpServer::listen(const std::string& host, int port, std::string& error) {
  GError* failure = nullptr;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) {
    GResolver* resolver = g_resolver_get_default();
    GList* found = g_resolver_lookup_by_name(resolver, host.c_str(), nullptr, &failure);
    if (found) address = G_INET_ADDRESS(g_object_ref(found->data));
    g_resolver_free_addresses(found);
    g_object_unref(resolver);
  }
  bool ok = address != nullptr;
  // The loops' sockets share their port with each other; a port another program (or a second service)
  // holds must still be refused, so it is first tried alone.
  if (ok && port != 0) {
    GSocket* probe =
        g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &failure);
    GSocketAddress* where = g_inet_socket_address_new(address, static_cast<guint16>(port));
    ok = probe && g_socket_bind(probe, where, TRUE, &failure);
    g_object_unref(where);
    g_clear_object(&probe);
  }
  for (auto& loop : impl_->loops) {
    if (!ok) break;
    // The first socket finds the port (a free one for 0); the others join it.
    GSocket* socket = listeningSocket(address, impl_->shared.port > 0 ? impl_->shared.port : port, &failure);
    g_main_context_push_thread_default(loop->context);
    if (socket) loop->listeningFd = g_socket_get_fd(socket);
    ok = socket && soup_server_listen_socket(loop->server, socket, static_cast<SoupServerListenOptions>(0), &failure);
    g_main_context_pop_thread_default(loop->context);
    if (ok && impl_->shared.port <= 0) {
      GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
      impl_->shared.port = local ? portOf(local) : -1;
      g_clear_object(&local);
      ok = impl_->shared.port > 0;
    }
    g_clear_object(&socket);
  }
  g_clear_object(&address);
  if (!ok) {
    error = failure ? failure->message : "unknown host";
    g_clear_error(&failure);
    return -1;
  }
  return impl_->shared.port;
}

void SoupHttpServer::holdStopSignals() {
  sigset_t stops = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void SoupHttpServer::run(const std::function<void()>& onStop) {
  impl_->shared.onStop = onStop;
  auto& loops = impl_->loops;
  std::vector<guint> sweepers;
  for (auto& loop : loops) {
    GSource* sweeper = g_timeout_source_new_seconds(1);
    g_source_set_callback(sweeper, Loop::sweep, loop.get(), nullptr);
    sweepers.push_back(g_source_attach(sweeper, loop->context));
    g_source_unref(sweeper);
  }
  // The other loops' threads start with the stop signals still held back, as every worker does.
  for (std::size_t i = 1; i < loops.size(); ++i) {
    Loop* loop = loops[i].get();
    loop->thread = std::thread([loop] {
      g_main_context_push_thread_default(loop->context);
      loop->runHere();
      g_main_context_pop_thread_default(loop->context);
    });
  }
  const guint term = g_unix_signal_add(SIGTERM, Impl::stopSignal, impl_.get());
  const guint interrupt = g_unix_signal_add(SIGINT, Impl::stopSignal, impl_.get());
  // Only this thread takes them; a stop that came while starting is taken now.
  sigset_t stops = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  loops[0]->runHere();
  for (std::size_t i = 1; i < loops.size(); ++i) loops[i]->thread.join();
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (GSource* sweeper = g_main_context_find_source_by_id(loops[i]->context, sweepers[i])) g_source_destroy(sweeper);
  }
  g_source_remove(term);
  g_source_remove(interrupt);
}

}  // namespace qv::service
