// The reference service's guest side, run as its real binary on loopback: the event page and its
// files, the photo list with paging and live updates, the images, and the face search.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/photo_sender.h"
#include "support/upload_service_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qv::test::SentPhoto;
using qv::test::UploadServiceProcess;

// A descriptor near `person`'s: the same face in another photo. People differ by far more.
std::vector<double> face(unsigned person, unsigned shot) {
  // The person number alone seeds `base`, so each call for one person starts from the same 128
  // numbers. The noise seed also takes the shot, so a repeated person and shot give the same
  // values again, and two shots differ slightly.
  std::mt19937 base(person * 7919u + 1u);
  std::normal_distribution<double> spread(0.0, 0.09);
  std::mt19937 noise(person * 104729u + shot * 31u + 5u);
  // Two shots of one person differ by about sqrt(128 * 2 * 0.012^2) = 0.19, two people by about
  // sqrt(128 * 2 * 0.09^2) = 1.44. The searches below need that gap; raising this spread or
  // lowering the one above narrows it.
  std::normal_distribution<double> jitter(0.0, 0.012);
  std::vector<double> values(128);
  for (double& v : values) v = spread(base);
  // Shot 0 is the person's base descriptor without noise, so it lies nearer to the other shots
  // (about 0.14) than they lie to each other.
  if (shot > 0) {
    for (double& v : values) v += jitter(noise);
  }
  return values;
}

// `version` becomes each face's `v`; box and score are the same for all faces. Starting from
// Json::array() makes an empty list come out as "[]", where a default Json would give "null".
std::string facesJson(const std::vector<std::vector<double>>& faces, int version = 1) {
  Json list = Json::array();
  for (const auto& descriptor : faces) {
    list.push_back({{"v", version}, {"box", {0.1, 0.2, 0.1, 0.12}}, {"score", 0.93}, {"descriptor", descriptor}});
  }
  return list.dump();
}

// Euclidean distance: (0, 0) to (3, 4) gives 5. The loop runs over the size of `a`, so `b` must be
// at least as long.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

// GoogleTest builds this fixture anew for each test, so `service` and `sent_` are not shared
// between tests, and the first photo that send() uploads is IMG_1.JPG in each of them.
class GuestServiceTest : public ::testing::Test {
 protected:
  httplib::Client client() {
    httplib::Client cli(service.baseUrl());
    cli.set_read_timeout(std::chrono::seconds(30));
    return cli;
  }

  // Uploads one photo with a file name and image bytes of its own and returns its id. The name
  // matters: the same event and file name sent again would replace the earlier photo instead of
  // adding one.
  std::int64_t send(const std::string& slug, const std::string& facesJson = "[]", const std::string& tag = "") {
    SentPhoto photo;
    photo.eventSlug = slug;
    photo.localFilename = "IMG_" + std::to_string(sent_ + 1) + ".JPG";  // each one a photo of its own
    photo.facesJson = facesJson;
    // The counter goes up here, after the file name used `sent_ + 1` and before the slide reads
    // it, so all three carry one number: the first photo is IMG_1.JPG with a preview and a slide
    // ending in 1. Moving these lines would break that match.
    photo.preview = "\xff\xd8\xff preview " + slug + tag + std::to_string(++sent_);
    photo.slide = "\xff\xd8\xff slide " + slug + tag + std::to_string(sent_);
    std::int64_t id = qv::test::sendPhoto(service.baseUrl(), photo);
    // The ASSERT macros return without a value, which a function with a result cannot do. So this
    // only records a failure, and the caller still gets the id.
    EXPECT_GT(id, 0);
    return id;
  }

  // Checks the status and the JSON content type, for refusals as well: pass 400 to read the body
  // of a refused request. A request that got no answer yields a null Json.
  Json getJson(const std::string& target, int status = 200) {
    auto result = client().Get(target);
    EXPECT_TRUE(result);
    if (!result) return Json();
    EXPECT_EQ(result->status, status) << target << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing here.
    return Json::parse(result->body, nullptr, false);
  }

  // Keeps the order of the answer, which the tests compare. at() throws when "photos" is missing,
  // so an error answer cannot pass for an empty list.
  std::vector<std::int64_t> ids(const Json& answer) {
    std::vector<std::int64_t> out;
    for (const auto& photo : answer.at("photos")) out.push_back(photo.at("id").get<std::int64_t>());
    return out;
  }

  // `version` "": no `v` in the address (a search as before format version 2).
  Json findFaces(const std::string& slug, const std::string& body, const std::string& version = "") {
    // The slug goes into the address without escaping, so a test can pass "%2e%2e" just as it
    // should be sent.
    auto result =
        client().Post("/api.php?action=find_faces&event_slug=" + slug + (version.empty() ? "" : "&v=" + version), body,
                      "application/json");
    EXPECT_TRUE(result);
    if (!result) return Json();
    // A refused search also has status 200; callers must read `ok` and `error` to tell it from an
    // answer.
    EXPECT_EQ(result->status, 200);
    return Json::parse(result->body, nullptr, false);
  }

  UploadServiceProcess service;
  int sent_ = 0;
};

TEST_F(GuestServiceTest, PagesWalkTheEventNewestFirstWithoutGapsOrOtherEvents) {
  std::vector<std::int64_t> wedding;
  for (int i = 0; i < 7; ++i) {
    wedding.push_back(send("dugun"));
    // Runs for i = 0, 3 and 6, so another event's photos arrive between this one's and would show
    // up in the walk if the list mixed events.
    if (i % 3 == 0) send("baska-dugun");
  }
  std::vector<std::int64_t> newestFirst(wedding.rbegin(), wedding.rend());

  // Older pages, from the newest down.
  std::vector<std::int64_t> walked;
  // Seven photos at three a page come as 3, 3 and 1; `more` must be true twice and then false.
  Json page = getJson("/api.php?action=event_photos&event_slug=dugun&limit=3");
  while (true) {
    ASSERT_EQ(page["ok"], true) << page.dump();
    auto got = ids(page);
    walked.insert(walked.end(), got.begin(), got.end());
    if (!page["more"].get<bool>()) break;
    // A page that promises more must hold something: back() on an empty list is undefined, and
    // there would be no position to go on from.
    ASSERT_FALSE(got.empty());
    // The last id of a page is its oldest, and `before` leaves that photo itself out. If it were
    // included, it would appear twice in `walked` and the comparison would fail.
    page = getJson("/api.php?action=event_photos&event_slug=dugun&limit=3&before=" + std::to_string(got.back()));
  }
  EXPECT_EQ(walked, newestFirst);

  // Newer pages, from the oldest up: each page oldest first, continuing where the last one ended.
  std::vector<std::int64_t> climbed;
  // Ids are above 0, as send() checks, so `after=0` starts before the oldest photo. The pages then
  // hold 2, 2, 2 and 1.
  std::int64_t after = 0;
  do {
    page = getJson("/api.php?action=event_photos&event_slug=dugun&limit=2&after=" + std::to_string(after));
    auto got = ids(page);
    climbed.insert(climbed.end(), got.begin(), got.end());
    if (!got.empty()) after = got.back();
  } while (page["more"].get<bool>());
  EXPECT_EQ(climbed, wedding);

  // Positions and page sizes that are not numbers in range are refused.
  for (const std::string query : {"limit=0", "limit=abc", "limit=-3", "after=-1", "before=x", "after=1.5", "before="}) {
    SCOPED_TRACE(query);
    // Each query is wrong in one value only and must get a 400, not a silent default. "before="
    // counts as a bad number, not as a parameter left out.
    Json refused = getJson("/api.php?action=event_photos&event_slug=dugun&" + query, 400);
    EXPECT_EQ(refused["ok"], false);
  }

  // An event that has no photos yet is an empty list, not an error: its page waits for photos.
  Json empty = getJson("/api.php?action=event_photos&event_slug=henuz-bos");
  EXPECT_EQ(empty["ok"], true);
  EXPECT_TRUE(empty["photos"].empty());
  EXPECT_EQ(empty["more"], false);
}

TEST_F(GuestServiceTest, LiveListShowsANewUploadAndServesItsImages) {
  send("canli");
  // The newest id serves as the position of a page that already shows everything: asking for what
  // comes after it gives nothing until another photo arrives.
  std::int64_t last = send("canli");
  Json before = getJson("/api.php?action=event_photos&event_slug=canli&after=" + std::to_string(last));
  EXPECT_TRUE(before["photos"].empty());

  SentPhoto photo;
  photo.eventSlug = "canli";
  // A name that send() has not used here, so this is a new photo and not a replacement of an
  // earlier one.
  photo.localFilename = "IMG_9999.JPG";
  photo.preview = std::string("\xff\xd8\xff\xe0") + std::string(5000, 'p');
  // The eight bytes are the PNG signature, while the preview starts like a JPEG. The two must come
  // back with different content types below.
  photo.slide = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9000, 's');
  std::int64_t id = qv::test::sendPhoto(service.baseUrl(), photo);
  // The live list asks by id, so a new photo is found only if its id is above those already shown.
  ASSERT_GT(id, last);

  Json after = getJson("/api.php?action=event_photos&event_slug=canli&after=" + std::to_string(last));
  ASSERT_EQ(ids(after), std::vector<std::int64_t>{id});
  // A reference into `after`, which must stay unchanged while `listed` is in use.
  const Json& listed = after["photos"][0];
  // Only the id and addresses: nothing of what the station sent beyond the images.
  std::set<std::string> keys;
  for (const auto& [key, value] : listed.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"id", "preview", "slide", "download", "thumbnails"}));

  struct ImageCase {
    std::string url;
    std::string bytes;
    std::string type;
  };
  for (const auto& c : std::vector<ImageCase>{{listed["preview"].get<std::string>(), photo.preview, "image/jpeg"},
                                              {listed["slide"].get<std::string>(), photo.slide, "image/png"}}) {
    SCOPED_TRACE(c.url);
    auto image = client().Get(c.url);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->body, c.bytes);
    EXPECT_EQ(image->get_header_value("Content-Type"), c.type);
    // The address carries the version: it never changes its bytes.
    EXPECT_EQ(image->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    const std::string etag = image->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    // Sending the ETag back asks whether the image changed; the answer must be a 304 without a
    // body, so a browser can keep its copy.
    auto again = client().Get(c.url, {{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    // An address with another version is asked again every time.
    std::string stale = c.url.substr(0, c.url.find("&v=")) + "&v=0";
    // Everything from "&v=" on was replaced by "&v=0". The current bytes still come, but they must
    // not be marked immutable, or a browser could hold them for a year under an address that does
    // not name their version.
    auto old = client().Get(stale);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->body, c.bytes);
    EXPECT_EQ(old->get_header_value("Cache-Control"), "no-cache");
  }
  // The download gives the slide's bytes, not the preview's, under a name built from the event and
  // the id: photo 3 would be canli-3.jpg.
  auto saved = client().Get(listed["download"].get<std::string>());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->body, photo.slide);
  EXPECT_EQ(saved->get_header_value("Content-Disposition"),
            "attachment; filename=\"canli-" + std::to_string(id) + ".jpg\"");

  // A photo of another event is not reached through this one.
  std::int64_t other = send("diger");
  auto wrong =
      client().Get("/api.php?action=event_image&event_slug=canli&size=slide&photo_id=" + std::to_string(other));
  ASSERT_TRUE(wrong);
  // The id is that of a real photo, so the 404 comes from its belonging to another event, not from
  // a missing image.
  EXPECT_EQ(wrong->status, 404);
}

TEST_F(GuestServiceTest, EventPageAndItsFilesAreServedWithTheirTypes) {
  struct FileCase {
    std::string target;
    int status;
    std::string type;
    std::string contains;
  };
  // No photo is sent in this test: the pages must be served for events that have none. The "/x/"
  // rows show that page and files also answer below a directory, and that upload.php answers like
  // api.php.
  const std::vector<FileCase> cases = {
      {"/api.php?action=event_page&event_slug=ayse-ve-mehmet", 200, "text/html; charset=utf-8", "guest/event.js"},
      {"/x/upload.php?action=event_page&event_slug=yeni", 200, "text/html; charset=utf-8", "lang=\"tr\""},
      {"/guest/event.js", 200, "text/javascript; charset=utf-8", "from './feed.js'"},
      {"/x/guest/feed.js", 200, "text/javascript; charset=utf-8", "export class Feed"},
      {"/guest/event.css", 200, "text/css; charset=utf-8", ".grid"},
      {"/guest/missing.js", 404, "", ""},
      {"/api.php?action=event_screen&event_slug=ayse-ve-mehmet", 200, "text/html; charset=utf-8", "guest/screen.js"},
      {"/guest/screen.js", 200, "text/javascript; charset=utf-8", "from './show.js'"},
      {"/guest/show.js", 200, "text/javascript; charset=utf-8", "export function createShow"},
      // The station show's stylesheet, its QR module and library, copied beside the service by the build.
      {"/guest/station/css/screen.css", 200, "text/css; charset=utf-8", ".layer"},
      {"/guest/station/js/view/qr_code.js", 200, "text/javascript; charset=utf-8", "export function qrModules"},
      {"/guest/station/vendor/qrcode-generator/qrcode.js", 200, "text/javascript; charset=utf-8", "qrcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto result = client().Get(c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // For a missing file only the status counts; the empty type and text in its row are not read.
    if (c.status != 200) continue;
    EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
    EXPECT_NE(result->body.find(c.contains), std::string::npos);
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-cache");
  }
}

TEST_F(GuestServiceTest, SlugAndFileNameEscapesAreRefused) {
  // Files the escapes would reach if they were followed.
  send("demo");
  // From the data directory, "../1/slide.jpg" leads to the file planted here, which is what slug
  // ".." with photo_id=1 would spell. The unnamed streams close at the end of their statements, so
  // the files are complete before the first request.
  fs::path secretDir = service.dataDir().parent_path() / "1";
  fs::create_directories(secretDir);
  std::ofstream(secretDir / "slide.jpg") << "SECRET";
  std::ofstream(service.dataDir().parent_path() / "secret.txt") << "SECRET";

  // The escapes come plain and percent-encoded, since a check before decoding would miss the
  // second kind. "%C4%B1" is the letter ı in UTF-8, and the 129 letters are refused for length
  // alone. Pages answer 404, the list and images 400, and the search 200 with `ok` false.
  const std::vector<std::string> slugs = {"..",    "../demo", "%2e%2e", ".hidden",  "demo%2f..%2f..",
                                          "a%20b", "demo/..", "",       "%C4%B1ki", std::string(129, 'a')};
  for (const auto& slug : slugs) {
    SCOPED_TRACE(slug);
    for (const char* action : {"event_page", "event_screen"}) {
      auto page = client().Get(std::string("/api.php?action=") + action + "&event_slug=" + slug);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->status, 404);
      EXPECT_NE(page->body.find("Geçersiz etkinlik kodu"), std::string::npos);
    }

    Json list = getJson("/api.php?action=event_photos&event_slug=" + slug, 400);
    EXPECT_EQ(list["error"], "Geçersiz etkinlik kodu");

    auto image = client().Get("/api.php?action=event_image&size=slide&photo_id=1&event_slug=" + slug);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 400);
    EXPECT_EQ(image->body.find("SECRET"), std::string::npos);

    Json found = findFaces(slug, Json(face(1, 0)).dump());
    EXPECT_EQ(found["ok"], false);
    EXPECT_EQ(found["error"], "Geçersiz etkinlik kodu");
  }

  // Dot segments are resolved before anything else, as a browser does: what is left of the path is no
  // guest file then, and no other file either.
  struct FileCase {
    std::string target;
    int status;
  };
  // "/guest/../secret.txt" becomes "/secret.txt", which is outside /guest/ and gets the general
  // answer for an unknown action. "/guest/face/%2e%2e/secret.txt" becomes "/guest/secret.txt",
  // which is still below /guest/ but no file there, so 404.
  const std::vector<FileCase> files = {{"/guest/../secret.txt", 200},
                                       {"/guest/%2e%2e/%2e%2e/secret.txt", 200},
                                       {"/guest/face/../../secret.txt", 200},
                                       {"/guest/face/%2e%2e/secret.txt", 404},
                                       {"/guest/.hidden", 404},
                                       {"/guest//event.js", 404},
                                       {"/guest/event.js/", 404},
                                       {"/guest/a%2fb", 404},
                                       {"/guest/station/../../secret.txt", 200},
                                       {"/guest/station/%2e%2e/secret.txt", 404}};
  for (const auto& c : files) {
    SCOPED_TRACE(c.target);
    auto result = client().Get(c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // Status 200 alone could also mean that the file was served, so the whole body is compared
    // with the unknown-action answer.
    if (c.status == 200) {
      EXPECT_EQ(Json::parse(result->body), (Json{{"ok", false}, {"error", "Bilinmeyen işlem"}}));
    }
    EXPECT_EQ(result->body.find("SECRET"), std::string::npos);
  }
}

TEST_F(GuestServiceTest, FindFacesAnswersThePhotosOfThatPersonClosestFirstAndSurvivesARestart) {
  // Person 1 alone, person 1 with person 2, person 2 alone, nobody, damaged face data; and person 1
  // at another event.
  std::int64_t alone = send("dugun", facesJson({face(1, 1)}));
  // Person 1 is the second face here, so a search that looked only at a photo's first face would
  // miss it.
  std::int64_t together = send("dugun", facesJson({face(2, 2), face(1, 2)}));
  send("dugun", facesJson({face(2, 3)}));
  send("dugun", "[]");
  // The upload is still accepted, as send() expects an id, and its unreadable face data must not
  // spoil the search over the other photos.
  send("dugun", "not json at all");
  // Person 1 again, but in a face format this service does not know.
  send("dugun", Json::array({{{"v", 3}, {"descriptor", face(1, 5)}}}).dump());
  send("baska", facesJson({face(1, 4)}));
  const auto probe = face(1, 9);
  // These two check the made-up descriptors, not the service: if the random numbers did not keep
  // one person close and two apart, the results below would prove nothing.
  ASSERT_LT(distance(probe, face(1, 1)), 0.3);
  ASSERT_GT(distance(probe, face(2, 0)), 0.8);

  // Best match first: order by the measured distances.
  std::vector<std::int64_t> expected = {alone, together};
  // The random noise decides which of the two shots is closer to the probe, so the expected order
  // is worked out from the same distances and not fixed by hand.
  if (distance(probe, face(1, 2)) < distance(probe, face(1, 1))) std::swap(expected[0], expected[1]);

  // The first round asks the service that took the uploads, the second one that was started again
  // and must have kept the faces. Both must give the same answer.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as uploaded" : "after a restart");
    Json found = findFaces("dugun", Json(probe).dump());
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(ids(found), expected);
    // Photo ids and image addresses only: no descriptor, no distance.
    for (const auto& photo : found["photos"]) {
      std::set<std::string> keys;
      for (const auto& [key, value] : photo.items()) keys.insert(key);
      EXPECT_EQ(keys, (std::set<std::string>{"id", "preview", "slide", "download", "thumbnails"}));
      auto image = client().Get(photo["preview"].get<std::string>());
      ASSERT_TRUE(image);
      EXPECT_EQ(image->status, 200);
    }
    // An event without photos and a person in no photo both give `ok` with an empty list; neither
    // is an error.
    Json unknown = findFaces("bilinmeyen", Json(probe).dump());
    EXPECT_EQ(unknown["ok"], true);
    EXPECT_TRUE(unknown["photos"].empty());
    Json stranger = findFaces("dugun", Json(face(3, 0)).dump());
    EXPECT_EQ(stranger["ok"], true);
    EXPECT_TRUE(stranger["photos"].empty());
    service.restart();
  }

  // The photo sent again (same station, event and file name) keeps its id, and its new faces replace
  // the old ones: person 1 is no longer in it, person 3 is.
  SentPhoto again;
  again.eventSlug = "dugun";
  // This is the name send() gave the first upload of this test, `alone`. Sending another photo
  // before that one would make this replace the wrong photo.
  again.localFilename = "IMG_1.JPG";
  again.facesJson = facesJson({face(3, 1)});
  // The space after \xff ends the hex escape; with "edited" right behind it, the `e` would be read
  // as one more digit.
  again.preview = again.slide = "\xff\xd8\xff edited";
  ASSERT_EQ(qv::test::sendPhoto(service.baseUrl(), again), alone);
  EXPECT_EQ(ids(findFaces("dugun", Json(probe).dump())), std::vector<std::int64_t>{together});
  EXPECT_EQ(ids(findFaces("dugun", Json(face(3, 7)).dump())), std::vector<std::int64_t>{alone});
}

TEST_F(GuestServiceTest, AnEventHoldingBothFaceVersionsSaysSoAndASearchComparesOnlyItsOwnVersion) {
  // Version 1 and version 2 descriptors of one person are different numbers: person 1's version-2
  // descriptor is made like person 7's, far from its version-1 one.
  const auto v1 = [](int shot) { return face(1, shot); };
  const auto v2 = [](int shot) { return face(7, shot); };
  EXPECT_EQ(getJson("/api.php?action=event_photos&event_slug=dugun")["face_versions"], Json::array());
  const std::int64_t old = send("dugun", facesJson({v1(1)}, 1));
  EXPECT_EQ(getJson("/api.php?action=event_photos&event_slug=dugun")["face_versions"], Json::array({1}));
  const std::int64_t fresh = send("dugun", facesJson({v2(2), face(2, 2)}, 2));
  send("dugun", facesJson({face(2, 3)}, 2));
  send("dugun", "[]");
  EXPECT_EQ(getJson("/api.php?action=event_photos&event_slug=dugun")["face_versions"], Json::array({1, 2}));
  // The newest photo was sent with "[]", so a list built from this one-photo page would be empty
  // instead of [1, 2].
  EXPECT_EQ(getJson("/api.php?action=event_photos&event_slug=dugun&limit=1")["face_versions"], Json::array({1, 2}))
      << "of the whole event, whatever the page";

  struct Case {
    const char* what;
    std::vector<double> probe;
    std::string version;
    std::vector<std::int64_t> found;
  } cases[] = {
      {"version 1 without v", v1(9), "", {old}},
      {"version 1", v1(9), "1", {old}},
      {"version 2", v2(9), "2", {fresh}},
      {"a version-2 descriptor searched as version 1", v2(9), "1", {}},
      {"a version-1 descriptor searched as version 2", v1(9), "2", {}},
  };
  for (const auto& c : cases) {
    // A search without `v` must find what version 1 finds. A descriptor searched under the other
    // version gives `ok` and no photos, not an error.
    Json answer = findFaces("dugun", Json(c.probe).dump(), c.version);
    ASSERT_EQ(answer["ok"], true) << c.what << answer.dump();
    EXPECT_EQ(ids(answer), c.found) << c.what;
  }
  // Built by hand because findFaces() leaves `v` out for "", while here the address must really
  // end in an empty "v=". That is refused, unlike a missing `v`.
  for (const char* bad : {"3", "0", "", "2.0", "12", "x"}) {
    auto result = client().Post(std::string("/api.php?action=find_faces&event_slug=dugun&v=") + bad, Json(v2(9)).dump(),
                                "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(Json::parse(result->body), (Json{{"ok", false}, {"error", "Geçersiz yüz verisi sürümü"}})) << bad;
  }

  // The old photo sent again with version-2 faces: the event holds version 2 only.
  SentPhoto again;
  again.eventSlug = "dugun";
  again.localFilename = "IMG_1.JPG";
  again.facesJson = facesJson({v2(4)}, 2);
  again.preview = again.slide = "\xff\xd8\xff again";
  ASSERT_EQ(qv::test::sendPhoto(service.baseUrl(), again), old);
  EXPECT_EQ(getJson("/api.php?action=event_photos&event_slug=dugun")["face_versions"], Json::array({2}));
  // The old photo's version-1 face was replaced by the second upload, so nothing is left for a
  // version-1 search to find.
  EXPECT_EQ(ids(findFaces("dugun", Json(v1(9)).dump(), "1")), std::vector<std::int64_t>{});
  auto both = ids(findFaces("dugun", Json(v2(9)).dump(), "2"));
  // Results come closest first, and the noise decides which of the two that is. Only the set
  // matters here, so the ids are sorted before comparing.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::int64_t>{old, fresh}));
  service.restart();
  EXPECT_EQ(getJson("/api.php?action=event_photos&event_slug=dugun")["face_versions"], Json::array({2}))
      << "after a restart";
}

TEST_F(GuestServiceTest, FindFacesRefusesAnythingButOneDescriptor) {
  send("dugun", facesJson({face(1, 1)}));
  // Builds the list as text, "[0.01,0.01]" for n = 2, so that a number reaches the service exactly
  // as written; a Json value would write it in its own form.
  auto numbers = [](std::size_t n, const std::string& value = "0.01") {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + value;
    return text + "]";
  };
  std::string withText = numbers(128);
  // Position 1 is just behind the bracket and "0.01" is four characters long, so the first number
  // turns into a string and the count stays 128.
  withText.replace(1, 4, "\"0.01\"");
  std::string overflowing = numbers(127);
  // Goes in before the closing bracket, giving 127 + 1 = 128 numbers. 1e39 fits a double but is
  // above the largest float, about 3.4e38.
  overflowing.insert(overflowing.size() - 1, ",1e39");

  struct BodyCase {
    std::string name;
    std::string body;
    std::string error;
  };
  const std::string bad = "Geçersiz yüz verisi: 128 sayılık bir liste gerekli";
  // Apart from the 127 and 129 rows, the lists of numbers hold 128 entries, so their count is not
  // what gets them refused. The too large body has numbers of 202 characters: 128 * 202 + 127
  // commas + 2 brackets = 25,985 bytes, refused with a message of its own.
  const std::vector<BodyCase> cases = {
      {"empty", "", bad},
      {"not json", "hello", bad},
      {"127 numbers", numbers(127), bad},
      {"129 numbers", numbers(129), bad},
      {"an object", "{\"descriptor\":" + numbers(128) + "}", bad},
      {"a text among the numbers", withText, bad},
      {"null among the numbers", "[null," + numbers(127).substr(1), bad},
      {"a nested list", "[" + numbers(128) + "]", bad},
      {"beyond a float", overflowing, bad},
      {"too large", numbers(128, "0." + std::string(200, '1')), "İstek çok büyük"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer = findFaces("dugun", c.body);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error);
  }
  // Numbers written in any JSON form are taken.
  Json fine = findFaces("dugun", numbers(128, "-1.5E-2"));
  EXPECT_EQ(fine["ok"], true);
}

}  // namespace
