// The reference service against bad guest input, with its real binary on loopback: malformed and
// over-long queries, out-of-range numbers, a face-search flood from one address. Each is refused
// plainly and the service goes on answering everyone else.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address_limit.h"
#include "support/photo_sender.h"
#include "support/upload_service_process.h"

namespace {

using Json = nlohmann::json;
using qv::service::AddressLimit;
using qv::test::UploadServiceProcess;

// One request from the loopback address `from` (127.0.0.2 is another guest as far as the service can
// tell); the status and body of the answer, read until the connection closes.
std::optional<std::pair<int, std::string>> requestFrom(const char* from, int port, const std::string& head,
                                                       const std::string& body = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in local{}, service{};
  local.sin_family = service.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &service.sin_addr);
  service.sin_port = htons(static_cast<uint16_t>(port));
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string sent = head + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) == 0 &&
      ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return std::nullopt;
  const auto bodyAt = answer.find("\r\n\r\n");
  return std::make_pair(std::stoi(answer.substr(9, 3)),
                        bodyAt == std::string::npos ? std::string() : answer.substr(bodyAt + 4));
}

std::string descriptor() {
  Json values = Json::array();
  for (int i = 0; i < 128; ++i) values.push_back(0.01 * (i % 7));
  return values.dump();
}

class GuestBadInputTest : public ::testing::Test {
 protected:
  httplib::Client client() {
    httplib::Client cli(service.baseUrl());
    cli.set_read_timeout(std::chrono::seconds(30));
    return cli;
  }

  UploadServiceProcess service;
};

TEST_F(GuestBadInputTest, MalformedQueriesAreRefusedAndTheServiceGoesOn) {
  qv::test::SentPhoto photo;
  photo.eventSlug = "dugun";
  ASSERT_GT(qv::test::sendPhoto(service.baseUrl(), photo), 0);

  struct Case {
    std::string target;
    int status;
    std::string error;  // the refusal's `error`, when it is one of the service's JSON answers
  };
  const std::string list = "/api.php?action=event_photos&event_slug=dugun";
  const std::string image = "/api.php?action=event_image&event_slug=dugun&size=preview&photo_id=";
  const std::vector<Case> cases = {
      {list + "&limit=100000", 200, ""},
      {list + "&limit=99999999999999999999999999999", 400, "Geçersiz sayfa boyu"},
      {list + "&limit=0", 400, "Geçersiz sayfa boyu"},
      {list + "&limit=-5", 400, "Geçersiz sayfa boyu"},
      {list + "&limit=1e3", 400, "Geçersiz sayfa boyu"},
      {list + "&limit=", 400, "Geçersiz sayfa boyu"},
      {list + "&before=abc", 400, "Geçersiz fotoğraf numarası"},
      {list + "&after=1.5", 400, "Geçersiz fotoğraf numarası"},
      {list + "&after=-1", 400, "Geçersiz fotoğraf numarası"},
      {list + "&before=", 400, "Geçersiz fotoğraf numarası"},
      {list + "&after=%00", 400, "Geçersiz fotoğraf numarası"},
      {list + "&after=99999999999999999999999", 400, "Geçersiz fotoğraf numarası"},
      // Not a URI at all (a "%" without two hex digits): refused before any route, without a body.
      {"/api.php?action=event_photos&event_slug=%zz%", 400, ""},
      {"/api.php?action=event_photos&event_slug=%C4%B1", 400, "Geçersiz etkinlik kodu"},
      {"/api.php?action=event_photos&event_slug=..%2Fetc", 400, "Geçersiz etkinlik kodu"},
      {"/api.php?action=event_photos&event_slug=" + std::string(129, 'a'), 400, "Geçersiz etkinlik kodu"},
      {"/api.php?action=event_photos&&&==&event_slug=dugun&=", 200, ""},
      {image + "abc", 400, "Geçersiz istek"},
      {image + "99999999999999999999999", 400, "Geçersiz istek"},
      {"/api.php?action=event_image&event_slug=dugun&size=..%2F..%2Fetc%2Fpasswd&photo_id=1", 400, "Geçersiz istek"},
      {"/api.php?action=event_image&event_slug=dugun&size=thumb_123&photo_id=1", 400, "Geçersiz istek"},
      {"/api.php?action=%ff%fe", 200, "Bilinmeyen işlem"},
      // Over 8 KB of request line: refused before any route is reached.
      {list + "&x=" + std::string(9000, 'q'), 414, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 120));
    auto result = client().Get(c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    if (!c.error.empty()) {
      auto body = Json::parse(result->body, nullptr, false);
      EXPECT_EQ(body, (Json{{"ok", false}, {"error", c.error}})) << result->body;
    }
    if (c.status == 200 && c.error.empty()) {
      EXPECT_EQ(Json::parse(result->body)["ok"], true);
    }
    // Everyone else is still answered.
    auto health = client().Get("/__health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");
  }
}

TEST_F(GuestBadInputTest, AFaceSearchFloodFromOneAddressIsAnswered429AndOthersStillSearch) {
  const std::string search =
      "POST /api.php?action=find_faces&event_slug=dugun HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\n";
  int refused = 0, answered = 0;
  std::string refusal;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 80; ++i) {
    auto result = requestFrom("127.0.0.1", service.port(), search, descriptor());
    ASSERT_TRUE(result) << i;
    if (result->first == 429) {
      ++refused;
      refusal = result->second;
    } else {
      EXPECT_EQ(result->first, 200);
      ++answered;
    }
  }
  // 30 at once, then one a second.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(answered, 30);
  EXPECT_LE(answered, 31 + seconds.count());
  EXPECT_GT(refused, 0);
  EXPECT_EQ(refused, 80 - answered);
  EXPECT_EQ(Json::parse(refusal, nullptr, false),
            (Json{{"ok", false}, {"error", "Çok fazla arama yapıldı. Biraz bekleyip yeniden deneyin."}}));

  // Another guest searches as usual, and the flooding one still sees the photos.
  auto other = requestFrom("127.0.0.2", service.port(), search, descriptor());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->first, 200);
  EXPECT_EQ(Json::parse(other->second)["ok"], true);
  auto list = client().Get("/api.php?action=event_photos&event_slug=dugun");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  auto refusedHeader = client().Post("/api.php?action=find_faces&event_slug=dugun", descriptor(), "application/json");
  ASSERT_TRUE(refusedHeader);
  EXPECT_EQ(refusedHeader->status, 429);
  EXPECT_GE(std::stoi(refusedHeader->get_header_value("Retry-After")), 1);
}

// A connection to the service on loopback, or -1.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in service{};
  service.sin_family = AF_INET;
  service.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &service.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// True once the service has closed `fd` (end of stream or a reset); false while it is still open.
bool closedByService(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(SlowConnectionsTest, StalledAndIdleConnectionsDoNotKeepOthersWaitingAndAreClosedAtTheHeadTimeout) {
  UploadServiceProcess service({}, {"--head-timeout", "2"});
  qv::test::SentPhoto photo;
  photo.eventSlug = "dugun";
  ASSERT_GT(qv::test::sendPhoto(service.baseUrl(), photo), 0);

  // 150 connections that never send anything, 150 that send a request head a byte at a time and never
  // finish it: far more than a thread each could hold.
  constexpr int kEach = 150;
  const std::string head = "GET /api.php?action=event_photos&event_slug=dugun HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::vector<int> idle, stalled;
  for (int i = 0; i < kEach; ++i) {
    idle.push_back(connectTo(service.port()));
    stalled.push_back(connectTo(service.port()));
    ASSERT_GE(idle.back(), 0);
    ASSERT_GE(stalled.back(), 0);
    ASSERT_EQ(::send(stalled.back(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  const auto opened = std::chrono::steady_clock::now();

  // Everyone else is answered meanwhile, each within the client's 10 s (at once, in fact).
  for (int i = 0; i < 20; ++i) {
    for (int fd : stalled) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    auto list = requestFrom("127.0.0.1", service.port(),
                            "GET /api.php?action=event_photos&event_slug=dugun HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_TRUE(list) << i;
    EXPECT_EQ(list->first, 200);
    EXPECT_EQ(Json::parse(list->second)["photos"].size(), 1u);
  }

  // Then both kinds are closed by the service: not before the head timeout, and well within a few
  // seconds after it (the stalled ones still sending).
  int open = 2 * kEach;
  std::vector<bool> closed(2 * kEach, false);
  const auto deadline = opened + std::chrono::seconds(20);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 2 * kEach; ++i) {
      int fd = i < kEach ? idle[i] : stalled[i - kEach];
      if (closed[i]) continue;
      if (i >= kEach) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (closedByService(fd)) {
        closed[i] = true;
        --open;
        EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(1500)) << i;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(open, 0) << "connections the service kept open past its head timeout";
  for (int fd : idle) ::close(fd);
  for (int fd : stalled) ::close(fd);

  auto health = requestFrom("127.0.0.1", service.port(), "GET /__health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->second, "ok");
}

TEST(AddressLimitTest, EachAddressHasItsOwnTurnsComingBackOverTime) {
  using namespace std::chrono_literals;
  AddressLimit limit(3, 1s);
  const auto t0 = AddressLimit::Clock::time_point{} + 100s;
  struct Step {
    const char* address;
    std::chrono::milliseconds at;
    bool allowed;
  };
  const std::vector<Step> steps = {
      {"a", 0ms, true},    {"a", 0ms, true},    {"a", 0ms, true},     {"a", 0ms, false},     // the burst, then no
      {"b", 0ms, true},                                                                      // another address
      {"a", 500ms, false}, {"a", 1000ms, true}, {"a", 1000ms, false},                        // one back a second
      {"a", 5000ms, true}, {"a", 5000ms, true}, {"a", 5000ms, true},  {"a", 5000ms, false},  // never over the burst
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.address) + " at " + std::to_string(s.at.count()) + " ms");
    EXPECT_EQ(limit.take(s.address, t0 + s.at), s.allowed);
  }
  EXPECT_EQ(limit.wait("a", t0 + 5000ms), 1s);
  EXPECT_EQ(limit.wait("a", t0 + 5600ms), 1s);
  EXPECT_EQ(limit.wait("a", t0 + 6000ms), 0s);
  EXPECT_EQ(limit.wait("never-seen", t0), 0s);
}

TEST(AddressLimitTest, AFloodOfAddressesDoesNotKeepThemAll) {
  using namespace std::chrono_literals;
  AddressLimit limit(2, 1s);
  const auto t0 = AddressLimit::Clock::time_point{} + 100s;
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE(limit.take("10.0." + std::to_string(i), t0 + std::chrono::milliseconds(i)));
  EXPECT_LE(limit.kept(), 4096u);
  EXPECT_GT(limit.kept(), 1000u);  // the last second's addresses are still held
  // An address seen long ago has its turns back whether or not it was forgotten.
  EXPECT_TRUE(limit.take("10.0.0", t0 + 60s));
  EXPECT_TRUE(limit.take("10.0.0", t0 + 60s));
  EXPECT_FALSE(limit.take("10.0.0", t0 + 60s));
}

}  // namespace
