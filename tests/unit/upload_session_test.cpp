/*
 * Drives UploadSession over real loopback connections and checks what reaches the peer, what
 * progress is reported and how each request ends. Each test starts a peer on its own thread,
 * builds a multipart body, hands it to the session and waits on a future that the completion
 * callback fulfils. The peers differ in behaviour: one is a proper HTTP server, the others are
 * bare sockets that read slowly, answer badly or record the request. An outcome carries either the
 * reply's body or a transport error. Peers take a port chosen by the system, so their address is
 * known once they are constructed.
 */
#include "upload/send_progress.h"
#include "upload/streamed_file.h"
#include "upload/upload_session_soup.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using qv::upload::MultipartBody;
using qv::upload::TaskId;
using qv::upload::TransferOutcome;
using qv::upload::UploadRequest;
using qv::upload::UploadSession;

// A real HTTP server on loopback (libsoup's), on its own thread and main context.
class LoopbackServer {
 public:
  // Header values are copied as text, and a header that was absent is stored as an empty string.
  struct Received {
    std::string body;
    std::string contentType;
    std::string machine;
  };

  // "/hang" is never answered; every other path gets `{"ok":true,"bytes":<body length>}`.
  LoopbackServer() {
    // Holds the constructor back until the server listens and port_ is set; without the wait url()
    // could be called while the port is still 0.
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      context_ = g_main_context_new();
      // The server attaches its sources to the thread's default context, so this must come before
      // the server is created and starts listening. Otherwise this thread's loop would not serve
      // its connections.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      server_ = soup_server_new(nullptr, nullptr);
      // A null path registers the handler for every path, query strings notwithstanding.
      soup_server_add_handler(server_, nullptr, handle_cb, this, nullptr);
      // Port 0 lets the system pick a free one, which is then read back from the server's URI
      // list.
      soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
      GSList* uris = soup_server_get_uris(server_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      ready.set_value();
      g_main_loop_run(loop_);
      // Reached once the loop has quit. The server is released on the thread that created it,
      // while its context is still the default one.
      soup_server_disconnect(server_);
      g_object_unref(server_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    ready.get_future().wait();
  }
  ~LoopbackServer() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // Waits for the teardown that follows the loop, so no handler can touch received_ or lock_
    // when the members are destroyed.
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Returns a copy taken under the lock, because the handler appends from the server's thread.
  std::vector<Received> received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }

 private:
  static void handle_cb(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<LoopbackServer*>(data);
    if (g_str_equal(path, "/hang")) {
      // A paused message gets no reply and keeps its connection open, leaving the client to give
      // up by itself. It returns before recording, so such a request does not appear in
      // received().
      soup_server_message_pause(message);
      return;
    }
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(message));
    gsize size = 0;
    // The data pointer may be null for an empty body, which is why an empty literal stands in
    // below. It points into the bytes object and is copied before that is released.
    const char* body = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    const char* machine = soup_message_headers_get_one(headers, "X-QV-Machine");
    {
      // Recorded before the answer is set, so a client that has its answer will find its request
      // in received().
      std::lock_guard<std::mutex> guard(self->lock_);
      self->received_.push_back({std::string(body ? body : "", size), type ? type : "", machine ? machine : ""});
    }
    const std::string answer = "{\"ok\":true,\"bytes\":" + std::to_string(size) + "}";
    g_bytes_unref(bytes);
    soup_server_message_set_status(message, 200, nullptr);
    // The answer is a local string, so libsoup is told to make its own copy.
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, answer.data(), answer.size());
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::mutex lock_;
  std::vector<Received> received_;
};

// What one request reports back. The progress list has no lock: tests read it after the outcome's
// future is ready. A promise can be fulfilled once, so every request needs a fresh object.
struct Finished {
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::promise<TransferOutcome> outcome;
};

// Builds a complete body with one text field and one file part of repeated letters. Its total size
// exceeds fileSize by the framing, so callers compare with body.size() or the bytes themselves.
MultipartBody bodyOf(std::size_t fileSize, const std::string& marker) {
  MultipartBody body;
  body.appendField("marker", marker);
  body.appendFile("original", "orig.jpg", std::string(fileSize, 'z'));
  body.appendClosingDelimiter();
  return body;
}

// Runs one upload and blocks until it has ended. Both callbacks hold a reference to finished,
// which therefore has to outlive the request; waiting here for the outcome sees to that.
TransferOutcome send(UploadSession& session, UploadRequest request, Finished& finished,
                     std::chrono::seconds wait = std::chrono::seconds(30)) {
  auto future = finished.outcome.get_future();
  auto task = session.uploadTask(
      std::move(request),
      [&finished](TaskId, std::int64_t sent, std::int64_t expected) { finished.progress.emplace_back(sent, expected); },
      [&finished](TaskId, TransferOutcome outcome) { finished.outcome.set_value(std::move(outcome)); });
  session.resume(std::move(task));
  EXPECT_EQ(future.wait_for(wait), std::future_status::ready);
  return future.get();
}

TEST(UploadSession, SendsTheBodyFromMemoryAndReportsProgressUpToItsLength) {
  LoopbackServer server;
  UploadSession session;
  MultipartBody body = bodyOf(3 * 1024 * 1024 + 17, "m1");
  // The bytes and the content type are copied now because the body is moved into the request
  // below.
  const std::string sentBytes(body.bytes());
  const std::string contentType = body.contentTypeHeader();
  Finished finished;
  const auto outcome =
      send(session, {server.url("/api.php?action=upload_photo"), "MAC-1", std::move(body), 35}, finished);

  // The message after the check is evaluated only when the check fails, and then the optional
  // holds a value, so dereferencing it is fine.
  ASSERT_FALSE(outcome.transportError) << *outcome.transportError;
  EXPECT_EQ(outcome.body, "{\"ok\":true,\"bytes\":" + std::to_string(sentBytes.size()) + "}");
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, sentBytes);
  EXPECT_EQ(received[0].contentType, contentType);
  EXPECT_EQ(received[0].machine, "MAC-1");

  ASSERT_FALSE(finished.progress.empty());
  std::int64_t previous = 0;
  for (const auto& [sent, expected] : finished.progress) {
    // Strictly greater, starting from zero: a report of 0 or a repeated count fails, not just one
    // that goes backwards.
    EXPECT_GT(sent, previous);
    EXPECT_EQ(expected, static_cast<std::int64_t>(sentBytes.size()));
    previous = sent;
  }
  EXPECT_EQ(finished.progress.back().first, static_cast<std::int64_t>(sentBytes.size()));
  // Reports follow the data: about one per step of the body, never one per tiny write.
  EXPECT_LE(finished.progress.size(), sentBytes.size() / qv::upload::SendProgress::kDefaultStepBytes + 2);
}

// An original streamed from its file: the server receives the body's start, the file and its tail
// byte for byte, progress counts up to the whole length; a file cut short before it was read fails
// the request as a transport error (nothing half-sent is taken for the photo).
TEST(UploadSession, StreamsAFileAfterTheBodysStartAndFailsOneCutShort) {
  // One server and one session serve both passes, so the cut file also follows a successful upload
  // on the same session.
  LoopbackServer server;
  UploadSession session;
  qv::testing::TempFolder dir;
  for (const bool cutShort : {false, true}) {
    SCOPED_TRACE(cutShort);
    const auto path = dir.path() / (cutShort ? "cut.dng" : "whole.dng");
    std::string data(5 * 1024 * 1024 + 333, '\0');
    // Bytes depend on their position, so a piece sent twice, skipped or out of order changes the
    // body. For i = 10 it is 1310 >> 3 = 163, or 0xA3.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);
    std::ofstream(path, std::ios::binary) << data;
    MultipartBody head;
    head.appendField("marker", "streamed");
    head.beginFilePart("original", "orig.dng", "image/jpeg");
    // The tail takes over the head's boundary; with one of its own, its closing delimiter would
    // not end the part opened in the head.
    MultipartBody tail(head.boundary());
    tail.endFilePart();
    tail.appendClosingDelimiter();
    const std::string whole = std::string(head.bytes()) + data + std::string(tail.bytes());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The size given here is a promise of 5243213 file bytes. Together with the head and the tail
    // it makes up the request's length.
    auto file = std::make_shared<const qv::upload::StreamedFile>(fd, data.size(), std::string(tail.bytes()));
    // Cut after the size was recorded, so the file can deliver 2621606 bytes of the 5243213
    // announced. Cutting it earlier would not change the recorded size but would blur what is
    // tested: a file that shrinks after preparation.
    if (cutShort) std::filesystem::resize_file(path, data.size() / 2);
    // The server keeps its list across passes, so each pass compares with the count before it: 0
    // to 1 for the whole file, and still 1 after the cut one.
    const std::size_t before = server.received().size();
    Finished finished;
    UploadRequest request{server.url("/api.php?action=upload_highres_original"), "MAC-S", std::move(head), 35};
    request.file = std::move(file);
    const auto outcome = send(session, std::move(request), finished);
    if (cutShort) {
      EXPECT_TRUE(outcome.transportError);
      EXPECT_EQ(server.received().size(), before) << "the server took no body";
      continue;
    }
    ASSERT_FALSE(outcome.transportError) << *outcome.transportError;
    EXPECT_EQ(outcome.body, "{\"ok\":true,\"bytes\":" + std::to_string(whole.size()) + "}");
    ASSERT_EQ(server.received().size(), before + 1);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two bodies
    // of five megabytes.
    EXPECT_TRUE(server.received().back().body == whole) << "the body byte for byte";
    ASSERT_FALSE(finished.progress.empty());
    EXPECT_EQ(finished.progress.back(), std::make_pair(std::int64_t(whole.size()), std::int64_t(whole.size())));
  }
}

TEST(UploadSession, IdleRequestEndsWithATimeoutTransportError) {
  LoopbackServer server;
  UploadSession session;
  Finished finished;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = send(session, {server.url("/hang"), "M", bodyOf(10, "idle"), 1}, finished);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.transportError);
  EXPECT_FALSE(outcome.transportError->empty());
  EXPECT_FALSE(outcome.body);
  // The lower bound leaves 100 ms of slack under the 1 s limit. It rules out a request that failed
  // at once for some other reason, such as a refused connection.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A plain TCP peer that takes a request's bytes at a steady pace, a slice every 100 ms, and answers
// once the whole body is in. Its receive buffer is kept small, so little of the body sits in
// buffers after the station's last write (that tail looks idle to the sender).
class SlowReader {
 public:
  explicit SlowReader(std::size_t sliceBytes) : slice_(sliceBytes) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Set before listen() because accepted connections take their buffer size from the listening
    // socket.
    int small = 64 * 1024;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 1);
    // The address was bound with port 0, so the port the system chose has to be read back.
    // Listening has already begun, so a client may connect before the thread reaches accept().
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowReader() {
    // Wakes a thread still blocked in accept(), which would otherwise keep join() waiting when no
    // client came. The descriptor is closed after the join, so the thread cannot be left using a
    // number that has been given to something else.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }

 private:
  void serve() {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    std::string request;
    std::size_t expected = std::string::npos;
    std::vector<char> buffer(slice_);
    // Runs in two phases: until the headers are in, the total is unknown and npos stands for that;
    // afterwards the loop ends at the exact request size.
    while (expected == std::string::npos || request.size() < expected) {
      // Once the total is known, no more than the remainder is asked for. With 300 bytes left of a
      // request, want is 300 and not the full slice, because MSG_WAITALL would block for bytes
      // that never come.
      const std::size_t want =
          expected == std::string::npos ? buffer.size() : std::min(buffer.size(), expected - request.size());
      // While the length is unknown the call returns whatever has arrived; waiting for a full
      // slice could stall on a request smaller than that.
      const ssize_t got = recv(peer, buffer.data(), want, expected == std::string::npos ? 0 : MSG_WAITALL);
      if (got <= 0) break;
      request.append(buffer.data(), static_cast<std::size_t>(got));
      const auto headerEnd = request.find("\r\n\r\n");
      const auto lengthAt = request.find("Content-Length: ");
      // The header must lie before the empty line, so the same text inside the body is not taken
      // for it; a missing header gives npos, which fails the comparison. 16 is the length of
      // "Content-Length: " and 4 that of the empty line's CRLF pair. Headers ending at 200 with a
      // length of 1000 give 1204.
      if (expected == std::string::npos && headerEnd != std::string::npos && lengthAt < headerEnd)
        expected = headerEnd + 4 + std::stoul(request.substr(lengthAt + 16));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
        "{\"ok\":true}";
    send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(peer);
  }

  // Both the buffer size and the most that is taken per 100 ms pause, so it sets the pace.
  std::size_t slice_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(UploadSession, UploadThatKeepsMovingOutlastsItsIdleTimeout) {
  // 32 MB taken 1 MiB per 100 ms: about 3 s of steady progress against a 1 s idle timeout.
  SlowReader server(1024 * 1024);
  UploadSession session;
  Finished finished;
  const auto started = std::chrono::steady_clock::now();
  // A limit on the total time would end this request after 1 s; it can complete only if progress
  // restarts the clock.
  const auto outcome = send(session, {server.url(), "M", bodyOf(32 * 1024 * 1024, "slow"), 1}, finished);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(outcome.transportError) << *outcome.transportError;
  EXPECT_EQ(outcome.body, "{\"ok\":true}");
  EXPECT_GT(took, std::chrono::milliseconds(2000));  // it did run past the idle timeout
}

// A plain TCP peer that takes a whole request and then answers badly: a reply far larger than any
// answer, or one that trickles in a byte at a time and never ends. It counts what it managed to send.
class HostileService {
 public:
  // The huge replies differ in what the client can know: one announces its length up front, the
  // chunked one has to be counted as it arrives. The trickles differ in where they stall, after
  // complete headers or inside the status line.
  enum class Answer { huge, hugeChunked, trickleBody, trickleHeaders };

  explicit HostileService(Answer answer) : answer_(answer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started in the constructor's body, when every member is initialised, including the atomics
    // declared after the thread.
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileService() {
    // Set before the join, since the reply loops check it; a trickle to a client that stays
    // connected would otherwise go on without end.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }
  // Bytes of the reply that left before the station hung up (or the peer stopped).
  std::size_t sent() const { return sent_; }
  // Becomes true when a send fails or falls short, so it can lag behind the client's close: a
  // first write after it may still be accepted by the kernel.
  bool hungUp() const { return hungUp_; }

  static constexpr std::size_t kHugeBytes = 50 * 1024 * 1024;

 private:
  bool sendAll(int peer, const std::string& bytes) {
    // The global call is named explicitly because this namespace has its own send(). MSG_NOSIGNAL
    // turns a write to a closed connection into an error return; the signal would kill the test
    // process.
    if (::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      hungUp_ = true;
      return false;
    }
    // Counts pieces handed over in full, headers and chunk framing included. They may still sit in
    // socket buffers, so this is an upper bound on what the client read.
    sent_ += bytes.size();
    return true;
  }

  void serve() {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    std::string request;
    std::size_t expected = std::string::npos;
    char buffer[65536];
    // The whole request is taken first, so a failure seen by the client comes from the reply and
    // not from an upload cut off midway.
    while (expected == std::string::npos || request.size() < expected) {
      const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      const auto headerEnd = request.find("\r\n\r\n");
      const auto lengthAt = request.find("Content-Length: ");
      if (expected == std::string::npos && headerEnd != std::string::npos && lengthAt < headerEnd)
        expected = headerEnd + 4 + std::stoul(request.substr(lengthAt + 16));
    }
    const std::string block(64 * 1024, 'x');
    switch (answer_) {
      case Answer::huge:
        if (!sendAll(peer, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(kHugeBytes) + "\r\n\r\n"))
          break;
        // 50 MiB in blocks of 64 KiB makes 800 rounds. The inner break leaves this loop, the one
        // after it the switch.
        for (std::size_t n = 0; n < kHugeBytes && !stop_; n += block.size())
          if (!sendAll(peer, block)) break;
        break;
      case Answer::hugeChunked:
        if (!sendAll(peer, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n")) break;
        // The chunk size is hexadecimal: 10000 is 65536, the block's length, and the two must
        // change together. No closing zero chunk is sent, so the reply never ends properly.
        for (std::size_t n = 0; n < kHugeBytes && !stop_; n += block.size())
          if (!sendAll(peer, "10000\r\n" + block + "\r\n")) break;
        break;
      case Answer::trickleBody:
      case Answer::trickleHeaders: {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
        // With trickleHeaders the head is not sent as a whole; its first letter is repeated below,
        // so the client never sees a complete status line.
        if (answer_ == Answer::trickleBody && !sendAll(peer, head)) break;
        // One byte every 250 ms is four a second, far from the 1000000 the headers promise, so the
        // body cannot finish within the test.
        const std::string drip = answer_ == Answer::trickleBody ? std::string("{") : head.substr(0, 1);
        while (!stop_ && sendAll(peer, drip)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        break;
      }
    }
    close(peer);
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // These three cross between the serving thread and the test's thread while both run, hence
  // atomics.
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> hungUp_{false};
};

TEST(UploadSession, AReplyTooLargeIsNotReadOnAndEndsAsATransportError) {
  for (const auto answer : {HostileService::Answer::huge, HostileService::Answer::hugeChunked}) {
    SCOPED_TRACE(answer == HostileService::Answer::huge ? "with a length" : "chunked");
    HostileService server(answer);
    UploadSession session;
    Finished finished;
    const auto outcome = send(session, {server.url(), "M", bodyOf(1000, "big"), 35}, finished);
    ASSERT_TRUE(outcome.transportError);
    // Checking the text tells a refusal for size apart from other transport errors, such as a
    // timeout or a reset connection.
    EXPECT_NE(outcome.transportError->find("çok büyük"), std::string::npos) << *outcome.transportError;
    EXPECT_FALSE(outcome.body);
    // The station hangs up: of the 50 MB no more than the cap and what sits in socket buffers left.
    for (int i = 0; i < 100 && !server.hungUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Polled above for up to 5 s (100 times 50 ms), since the peer notices a closed connection
    // only at a later write.
    EXPECT_TRUE(server.hungUp());
    // A third of 52428800 is about 17.5 million bytes: room for the cap and the buffers, yet far
    // below a reply that was read to its end.
    EXPECT_LT(server.sent(), HostileService::kHugeBytes / 3);
  }
}

TEST(UploadSession, AReplyThatTricklesEndsAtTheIdleLimit) {
  for (const auto answer : {HostileService::Answer::trickleBody, HostileService::Answer::trickleHeaders}) {
    SCOPED_TRACE(answer == HostileService::Answer::trickleBody ? "body" : "headers");
    HostileService server(answer);
    UploadSession session;
    Finished finished;
    const auto started = std::chrono::steady_clock::now();
    // The limit is 2 s and a byte comes every 250 ms, about eight per limit. If each byte
    // restarted the clock, this request would not end.
    const auto outcome = send(session, {server.url(), "M", bodyOf(1000, "drip"), 2}, finished);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.transportError);
    // The expected text is looked up in GLib's own translations, so the comparison holds in
    // whatever language the test runs.
    EXPECT_EQ(*outcome.transportError, g_dgettext("glib20", "Socket I/O timed out"));
    EXPECT_FALSE(outcome.body);
    // A byte now and then does not keep a request alive: it ends near its idle limit, not later.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(15));
    for (int i = 0; i < 100 && !server.hungUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.hungUp()) << "the station should close the connection";
  }
}

// A plain TCP peer that keeps the one request it gets, every byte as it came, and confirms it.
class RecordingPeer {
 public:
  RecordingPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingPeer() {
    shutdown(listener_, SHUT_RDWR);
    // head() may have joined the thread already, and joining twice would throw.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php?action=upload_photo"; }
  // The request's head, from the request line to the empty line that ends it.
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return request_.substr(0, request_.find("\r\n\r\n") + 4);
  }

 private:
  void serve() {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    std::size_t expected = std::string::npos;
    char buffer[65536];
    // Reads on to the end of the body although just the head is compared, so the upload completes
    // normally before it is confirmed.
    while (expected == std::string::npos || request_.size() < expected) {
      const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
      const auto headerEnd = request_.find("\r\n\r\n");
      const auto lengthAt = request_.find("Content-Length: ");
      if (expected == std::string::npos && headerEnd != std::string::npos && lengthAt < headerEnd)
        expected = headerEnd + 4 + std::stoul(request_.substr(lengthAt + 16));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
        "{\"ok\":true}";
    ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(peer);
  }

  int listener_ = -1;
  int port_ = 0;
  // Written by the serving thread alone; other threads read it after the join.
  std::string request_;
  std::thread thread_;
};

// The head of an upload exactly as the station has always sent it (the HTTP layer's order). A station
// key adds the one line "Authorization: Bearer <key>"; without a key nothing changes.
TEST(UploadSession, AStationKeyAddsOnlyItsAuthorizationLine) {
  const std::string key = "k3Y_-0123456789abcdefghijklmnopqrstuvwxyzAB";
  for (const bool withKey : {false, true}) {
    SCOPED_TRACE(withKey ? "with a key" : "without a key");
    // A new peer for each pass, because it accepts a single connection.
    RecordingPeer peer;
    UploadSession session;
    Finished finished;
    MultipartBody body = bodyOf(1000, "head");
    const std::string contentType = body.contentTypeHeader();
    const std::size_t length = body.size();
    // The last value is the complete header value, so the caller supplies the "Bearer " prefix; an
    // empty string stands for no key and must add no header line.
    const auto outcome =
        send(session, {peer.url(), "MAC-1", std::move(body), 35, withKey ? "Bearer " + key : ""}, finished);
    ASSERT_FALSE(outcome.transportError) << *outcome.transportError;
    // Compared as one exact text, so an extra header, a missing one or a changed order fails as
    // much as a wrong value.
    std::string expected = "POST /api.php?action=upload_photo HTTP/1.1\r\n";
    expected += "Content-Length: " + std::to_string(length) + "\r\n";
    expected += "Content-Type: " + contentType + "\r\n";
    if (withKey) expected += "Authorization: Bearer " + key + "\r\n";
    expected += "Accept-Encoding: gzip, deflate\r\n";
    expected += "Connection: Keep-Alive\r\n";
    expected += "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n";
    expected += "X-QV-Machine: MAC-1\r\n\r\n";
    EXPECT_EQ(peer.head(), expected);
  }
}

TEST(UploadSession, UnreachableServiceIsATransportError) {
  int port = 0;
  {
    LoopbackServer closed;  // a port that was just in use and is free again
    port = std::stoi(closed.url("").substr(17));
  }
  UploadSession session;
  Finished finished;
  const auto outcome =
      send(session, {"http://127.0.0.1:" + std::to_string(port) + "/api.php", "M", bodyOf(10, "x"), 35}, finished);
  ASSERT_TRUE(outcome.transportError);
  // The message has to name the host, so that a user can tell which service could not be reached.
  EXPECT_NE(outcome.transportError->find("127.0.0.1"), std::string::npos) << *outcome.transportError;
}

TEST(UploadSession, ParallelUploadsEachCompleteWithTheirOwnAnswer) {
  LoopbackServer server;
  UploadSession session;
  constexpr int kUploads = 10;
  // Held by pointer because the callbacks keep each object's address; stored by value, the objects
  // would move whenever the vector grows.
  std::vector<std::unique_ptr<Finished>> finished;
  std::vector<std::future<TransferOutcome>> outcomes;
  std::vector<std::size_t> sizes;
  std::set<TaskId> ids;
  for (int i = 0; i < kUploads; ++i) {
    finished.push_back(std::make_unique<Finished>());
    outcomes.push_back(finished.back()->outcome.get_future());
    // Each body has a different size, from 200000 file bytes up to 209000, so an answer delivered
    // to the wrong upload shows in its byte count.
    MultipartBody body = bodyOf(200000 + i * 1000, "p" + std::to_string(i));
    sizes.push_back(body.size());
    Finished* f = finished.back().get();
    auto task = session.uploadTask(
        {server.url("/api.php"), "M", std::move(body), 35},
        [f](TaskId, std::int64_t sent, std::int64_t expected) { f->progress.emplace_back(sent, expected); },
        [f](TaskId, TransferOutcome outcome) { f->outcome.set_value(std::move(outcome)); });
    // The identifier is read before the task is moved into the session.
    ids.insert(task.identifier());
    session.resume(std::move(task));
  }
  // A set drops duplicates, so ten entries mean ten distinct identifiers.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kUploads));
  for (int i = 0; i < kUploads; ++i) {
    SCOPED_TRACE(i);
    // Fatal on a timeout, because get() would go on blocking. Progress is read after the outcome
    // has arrived, when the callbacks for that upload have done their work.
    ASSERT_EQ(outcomes[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto outcome = outcomes[i].get();
    EXPECT_EQ(outcome.body, "{\"ok\":true,\"bytes\":" + std::to_string(sizes[i]) + "}");
    ASSERT_FALSE(finished[i]->progress.empty());
    EXPECT_EQ(finished[i]->progress.back(), std::make_pair(std::int64_t(sizes[i]), std::int64_t(sizes[i])));
  }
  EXPECT_EQ(server.received().size(), static_cast<std::size_t>(kUploads));
}

}  // namespace
