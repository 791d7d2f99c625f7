// Events created with keys in the reference service, run as its real binary on loopback: "event add",
// the stations' key on both upload actions, the guests' token on every guest action, the guest link
// for the event's stations, and the rule for events never created.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/station_body.h"
#include "support/upload_service_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qv::test::StationBody;
using qv::test::UploadServiceProcess;

constexpr const char* kMachine = "A1B2C3D4-0000-4000-8000-00000000CAFE";
constexpr const char* kUnauthorized = R"({"ok":false,"error":"Yetkisiz istasyon: servis anahtarını kontrol edin"})";

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs "upload-service --data DIR <args>" and collects what it prints.
CommandResult runService(const fs::path& data, const std::string& args) {
  const std::string command =
      qv::test::uploadServiceBinary().string() + " --data '" + data.string() + "' " + args + " 2>&1";
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct Event {
  std::string slug;
  std::string stationKey;
  std::string guestToken;
  std::string guestLink;
};

std::string lineValue(const std::string& text, const std::string& label) {
  const auto at = text.find(label + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + label.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

Event addEvent(const fs::path& data, const std::string& slug, const std::string& title = "Düğün") {
  const CommandResult added =
      runService(data, "event add " + slug + " --title '" + title + "' --url http://ornek.test/api.php");
  EXPECT_EQ(added.status, 0) << added.out;
  Event event{slug, lineValue(added.out, "station key"), "", lineValue(added.out, "guest link")};
  const std::string prefix = "http://ornek.test/api.php?action=event_page&event_slug=" + slug + "&token=";
  EXPECT_EQ(event.guestLink.rfind(prefix, 0), 0u) << event.guestLink;
  event.guestToken = event.guestLink.substr(prefix.size());
  EXPECT_EQ(event.stationKey.size(), 43u);
  EXPECT_EQ(event.guestToken.size(), 43u);
  return event;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class EventAccessTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extraArgs = {}) {
    service.reset();  // one service per data folder
    service = std::make_unique<UploadServiceProcess>(data, std::move(extraArgs));
  }

  httplib::Client client() {
    httplib::Client cli(service->baseUrl());
    cli.set_read_timeout(std::chrono::seconds(30));
    return cli;
  }

  httplib::Result postPhoto(const std::string& slug, const std::string& authorization,
                            const std::string& name = "IMG_0001.JPG") {
    StationBody body;
    body.field("event_slug", slug)
        .field("source_type", "photographer")
        .field("preview_only", "1")
        .field("machine_id", kMachine)
        .field("local_filename", name)
        .field("faces_json", "[]")
        .file("preview", "prev.jpg", "image/jpeg", "\xff\xd8\xff preview " + slug)
        .file("slide", "slide.jpg", "image/jpeg", "\xff\xd8\xff slide " + slug);
    httplib::Headers headers{{"X-QV-Machine", kMachine}};
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return client().Post("/api.php?action=upload_photo", headers, body.finish(), body.contentType());
  }

  httplib::Result postOriginal(const std::string& slug, std::int64_t id, const std::string& authorization) {
    StationBody body;
    body.field("event_slug", slug).field("photo_id", std::to_string(id)).field("machine_id", kMachine);
    body.file("original", "orig.jpg", "image/jpeg", "original of " + slug);
    httplib::Headers headers{{"X-QV-Machine", kMachine}};
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return client().Post("/api.php?action=upload_highres_original", headers, body.finish(), body.contentType());
  }

  std::int64_t publish(const Event& event, const std::string& name = "IMG_0001.JPG") {
    auto result = postPhoto(event.slug, event.stationKey.empty() ? "" : "Bearer " + event.stationKey, name);
    EXPECT_TRUE(result);
    if (!result) return -1;
    Json reply = Json::parse(result->body, nullptr, false);
    EXPECT_EQ(reply.value("ok", false), true) << result->body;
    return reply.value("photo_id", std::int64_t{-1});
  }

  // Every answer the service gave in this test, to be searched for the station keys.
  std::string answers;
  httplib::Result remember(httplib::Result result) {
    if (result) answers += result->body + "\n";
    return result;
  }

  fs::path data = [] {
    fs::path dir = fs::temp_directory_path() / ("qv-keys-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }();
  std::unique_ptr<UploadServiceProcess> service;

  ~EventAccessTest() override {
    service.reset();
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }
};

TEST_F(EventAccessTest, EventCommandsAddListRenewAndRemove) {
  const Event dugun = addEvent(data, "dugun");
  EXPECT_EQ(runService(data, "event add dugun").status, 1);  // already created
  EXPECT_EQ(runService(data, "event add ../x").status, 2);
  EXPECT_EQ(runService(data, "event frobnicate").status, 2);

  const CommandResult listed = runService(data, "event list --url http://ornek.test/api.php");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("dugun\tDüğün\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(dugun.guestLink), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(dugun.stationKey), std::string::npos);

  const CommandResult renewed = runService(data, "event key dugun");
  EXPECT_EQ(renewed.status, 0) << renewed.out;
  const std::string newKey = lineValue(renewed.out, "station key");
  EXPECT_EQ(newKey.size(), 43u);
  EXPECT_NE(newKey, dugun.stationKey);

  start();
  EXPECT_EQ(remember(postPhoto("dugun", "Bearer " + dugun.stationKey))->status, 401);
  EXPECT_EQ(remember(postPhoto("dugun", "Bearer " + newKey))->status, 200);

  // An event added while the service runs counts at once.
  const Event nisan = addEvent(data, "nisan");
  EXPECT_EQ(remember(postPhoto("nisan", ""))->status, 401);
  EXPECT_GT(publish(nisan), 0);

  EXPECT_EQ(runService(data, "event remove nisan").status, 0);
  EXPECT_EQ(runService(data, "event remove nisan").status, 1);
  EXPECT_EQ(runService(data, "event key nisan").status, 1);
  EXPECT_TRUE(fs::exists(data / "nisan"));  // its photos stay
}

// Both upload actions, for an event with keys and one never created, on loopback (where the first
// upload creates an event) and with "--created-events-only" (as on any other address).
TEST_F(EventAccessTest, UploadActionsTakeOnlyTheEventsOwnStationKey) {
  const Event dugun = addEvent(data, "dugun");
  const Event nisan = addEvent(data, "nisan");
  for (const bool createdOnly : {false, true}) {
    SCOPED_TRACE(createdOnly ? "created events only" : "loopback");
    start(createdOnly ? std::vector<std::string>{"--created-events-only"} : std::vector<std::string>{});
    const std::int64_t dugunPhoto = publish(dugun, createdOnly ? "A.JPG" : "B.JPG");
    ASSERT_GT(dugunPhoto, 0);
    struct Case {
      const char* what;
      std::string slug;
      std::string authorization;
      int status;
      std::string answer;  // empty: a success
    };
    const std::string unknown = R"({"ok":false,"error":"Etkinlik bulunamadı: etkinlik serviste oluşturulmamış"})";
    const std::vector<Case> cases = {
        {"no key", "dugun", "", 401, kUnauthorized},
        {"a wrong key", "dugun", "Bearer " + dugun.stationKey.substr(1) + "A", 401, kUnauthorized},
        {"another event's key", "dugun", "Bearer " + nisan.stationKey, 401, kUnauthorized},
        {"the guest token", "dugun", "Bearer " + dugun.guestToken, 401, kUnauthorized},
        {"another scheme", "dugun", "Basic " + dugun.stationKey, 401, kUnauthorized},
        {"the right key", "dugun", "Bearer " + dugun.stationKey, 200, ""},
        {"never created, no key", "deneme", "", createdOnly ? 404 : 200, createdOnly ? unknown : ""},
        {"never created, a key", "deneme", "Bearer " + dugun.stationKey, createdOnly ? 404 : 200,
         createdOnly ? unknown : ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (const bool original : {false, true}) {
        SCOPED_TRACE(original ? "upload_highres_original" : "upload_photo");
        auto result = remember(original ? postOriginal(c.slug, c.slug == "dugun" ? dugunPhoto : 1, c.authorization)
                                        : postPhoto(c.slug, c.authorization));
        ASSERT_TRUE(result);
        if (original && c.slug == "deneme" && c.status == 200) {
          // Nothing was refused for the key; the photo simply is not there.
          EXPECT_NE(result->body.find("Fotoğraf bulunamadı"), std::string::npos) << result->body;
          continue;
        }
        EXPECT_EQ(result->status, c.status) << result->body;
        if (c.answer.empty()) {
          EXPECT_EQ(Json::parse(result->body).value("ok", false), true) << result->body;
        } else {
          EXPECT_EQ(result->body, c.answer);
        }
      }
    }
  }
  // Refused uploads left nothing behind: the right key's photos only (A, B, and IMG_0001 sent in both rounds).
  std::size_t stored = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data / "dugun"))
    stored += entry.path().filename() == "fields.json";
  EXPECT_EQ(stored, 3u);

  // The keys never leave the service: not in an answer, its output or its data folder.
  const std::string output = service->output();
  for (const auto& event : {dugun, nisan}) {
    EXPECT_EQ(answers.find(event.stationKey), std::string::npos);
    EXPECT_EQ(output.find(event.stationKey), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()).find(event.stationKey), std::string::npos) << entry.path();
      }
    }
  }
}

// Every guest action answers only with the event's guest token; anything else is the same 404 page
// as an event that is not there.
TEST_F(EventAccessTest, GuestActionsAnswerOnlyTheEventsGuestToken) {
  const Event dugun = addEvent(data, "dugun");
  const Event nisan = addEvent(data, "nisan");
  start({"--created-events-only"});
  const std::int64_t id = publish(dugun);
  ASSERT_GT(id, 0);

  // The list with the right token names images that carry it: fixed addresses, cacheable for good.
  auto listed = client().Get("/api.php?action=event_photos&event_slug=dugun&token=" + dugun.guestToken);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  const Json photo = Json::parse(listed->body)["photos"][0];
  const std::string preview = photo["preview"];
  EXPECT_NE(preview.find("&token=" + dugun.guestToken), std::string::npos) << preview;
  auto image = client().Get(preview);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  auto unknownPage = client().Get("/api.php?action=event_page&event_slug=yok-boyle&token=" + dugun.guestToken);
  ASSERT_TRUE(unknownPage);
  EXPECT_EQ(unknownPage->status, 404);
  const std::string notThere = unknownPage->body;
  EXPECT_NE(notThere.find("Etkinlik bulunamadı"), std::string::npos);

  std::string descriptor = "[";
  for (int i = 0; i < 128; ++i) descriptor += (i ? "," : "") + std::string("0.01");
  descriptor += "]";

  struct Action {
    std::string name;
    std::string target;  // without the token
    bool post;
  };
  std::vector<Action> actions = {
      {"event_page", "/api.php?action=event_page&event_slug=dugun", false},
      {"event_photos", "/api.php?action=event_photos&event_slug=dugun", false},
      {"event_photos after", "/api.php?action=event_photos&event_slug=dugun&after=0&limit=5", false},
      {"event_screen", "/api.php?action=event_screen&event_slug=dugun", false},
      {"find_faces", "/api.php?action=find_faces&event_slug=dugun", true},
  };
  // Every image address the list gives (preview, slide, its download, each thumbnail), without its token.
  const auto withoutToken = [](const std::string& url) { return url.substr(0, url.find("&token=")); };
  for (const char* member : {"preview", "slide", "download"})
    actions.push_back({std::string("event_image ") + member, withoutToken(photo[member].get<std::string>()), false});
  for (const Json& thumbnail : photo["thumbnails"])
    actions.push_back({"event_image thumbnail " + thumbnail["size"].dump(),
                       withoutToken(thumbnail["url"].get<std::string>()), false});
  ASSERT_EQ(actions.size(), 10u);

  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"no token", ""},
      {"an empty token", "&token="},
      {"a wrong token", "&token=" + dugun.guestToken.substr(0, 42) + "x"},
      {"the token cut short", "&token=" + dugun.guestToken.substr(0, 42)},
      {"another event's token", "&token=" + nisan.guestToken},
      {"the station key", "&token=" + dugun.stationKey},
      {"the right token", "&token=" + dugun.guestToken},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.name);
    for (const auto& [what, token] : tokens) {
      SCOPED_TRACE(what);
      auto result = action.post ? client().Post(action.target + token, descriptor, "application/json")
                                : client().Get(action.target + token);
      ASSERT_TRUE(result);
      if (what != "the right token") {
        EXPECT_EQ(result->status, 404);
        EXPECT_EQ(result->body, notThere);
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
      } else {
        EXPECT_EQ(result->status, 200) << result->body;
      }
    }
  }
}

// The guest link for the event's stations: only to the event's own station key.
TEST_F(EventAccessTest, GuestLinkIsAnsweredOnlyToTheEventsStationKey) {
  const Event dugun = addEvent(data, "dugun");
  const Event nisan = addEvent(data, "nisan");
  start();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dugun", ""},
      {"dugun", "Bearer x"},
      {"dugun", "Bearer " + nisan.stationKey},
      {"dugun", "Bearer " + dugun.guestToken},
      {"deneme", "Bearer " + dugun.stationKey},  // never created: no link, and no hint that it is not there
  };
  for (const auto& [slug, authorization] : cases) {
    SCOPED_TRACE(slug + " " + authorization);
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    auto result = remember(client().Get("/api.php?action=guest_link&event_slug=" + slug, headers));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    EXPECT_EQ(result->body, kUnauthorized);
  }
  auto result = remember(
      client().Get("/api.php?action=guest_link&event_slug=dugun", {{"Authorization", "Bearer " + dugun.stationKey}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(Json::parse(result->body),
            (Json{{"ok", true}, {"event_slug", "dugun"}, {"guest_token", dugun.guestToken}}));
  EXPECT_EQ(answers.find(dugun.stationKey), std::string::npos);
}

// The venue screen carries the event's title in its head, as text (an event without one, none).
TEST_F(EventAccessTest, ScreenPageCarriesTheEventsTitleAsText) {
  const Event dugun = addEvent(data, "dugun", "Ayşe & \"Mehmet\" <b>2026</b>");
  start();
  auto page = client().Get("/api.php?action=event_screen&event_slug=dugun&token=" + dugun.guestToken);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find(
                R"(<meta name="qv-event-title" content="Ayşe &amp; &quot;Mehmet&quot; &lt;b&gt;2026&lt;/b&gt;">)"),
            std::string::npos)
      << page->body;
  EXPECT_EQ(page->body.find("{{"), std::string::npos);

  ASSERT_GT(publish(Event{"deneme", "", "", ""}), 0);
  auto open = client().Get("/api.php?action=event_screen&event_slug=deneme");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->status, 200);
  EXPECT_NE(open->body.find(R"(<meta name="qv-event-title" content="">)"), std::string::npos) << open->body;
  // The page's tag changes with the title it carries.
  EXPECT_NE(open->get_header_value("ETag"), page->get_header_value("ETag"));
}

// Events never created, by how the service was started: on loopback (the default 127.0.0.1) the first
// upload creates one, open to everyone as before; "--created-events-only", and any address that is not
// a loopback one, refuse it. The last is a service bound to 0.0.0.0 (every address, so not a loopback
// one) on a free port; the test still talks to it on 127.0.0.1 only. Events created with keys work the
// same in all three.
TEST_F(EventAccessTest, EventsNeverCreatedByHowTheServiceListens) {
  const Event dugun = addEvent(data, "dugun");
  const std::string unknownUpload = R"({"ok":false,"error":"Etkinlik bulunamadı: etkinlik serviste oluşturulmamış"})";
  struct Way {
    const char* what;
    std::vector<std::string> args;
    bool firstUploadCreates;
  };
  const Way ways[] = {
      {"loopback", {}, true},
      {"loopback, --created-events-only", {"--created-events-only"}, false},
      {"all addresses (0.0.0.0)", {"--host", "0.0.0.0"}, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    start(way.args);
    // Whatever way it listens, the test's requests go to 127.0.0.1.
    ASSERT_EQ(service->baseUrl().rfind("http://127.0.0.1:", 0), 0u);
    const std::string slug = std::string("acik-") + std::to_string(&way - ways);

    auto upload = remember(postPhoto(slug, ""));
    ASSERT_TRUE(upload);
    if (way.firstUploadCreates) {
      EXPECT_EQ(upload->status, 200) << upload->body;
      EXPECT_EQ(Json::parse(upload->body).value("ok", false), true) << upload->body;
    } else {
      EXPECT_EQ(upload->status, 404);
      EXPECT_EQ(upload->body, unknownUpload);
      EXPECT_FALSE(fs::exists(data / slug));  // nothing stored
    }
    for (const char* action : {"event_page", "event_photos", "event_screen"}) {
      SCOPED_TRACE(action);
      auto guest = client().Get(std::string("/api.php?action=") + action + "&event_slug=" + slug);
      ASSERT_TRUE(guest);
      EXPECT_EQ(guest->status, way.firstUploadCreates ? 200 : 404) << guest->body;
      if (way.firstUploadCreates && std::string(action) == "event_photos") {
        // An open event's addresses carry no token.
        EXPECT_EQ(Json::parse(guest->body)["photos"].size(), 1u);
        EXPECT_EQ(guest->body.find("token"), std::string::npos) << guest->body;
      }
      if (!way.firstUploadCreates) EXPECT_NE(guest->body.find("Etkinlik bulunamadı"), std::string::npos);
    }

    // The event created with keys takes its own station key and guest token, and nothing else.
    EXPECT_EQ(remember(postPhoto("dugun", ""))->status, 401);
    EXPECT_GT(publish(dugun, std::string("W") + std::to_string(&way - ways) + ".JPG"), 0);
    auto page = client().Get("/api.php?action=event_page&event_slug=dugun&token=" + dugun.guestToken);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    page = client().Get("/api.php?action=event_page&event_slug=dugun");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
  }
  EXPECT_NE(service->output().find("listening on 0.0.0.0:"), std::string::npos) << service->output();
  EXPECT_EQ(answers.find(dugun.stationKey), std::string::npos);
  EXPECT_EQ(service->output().find(dugun.stationKey), std::string::npos);
}

}  // namespace
