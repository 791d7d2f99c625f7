// The reference upload service, run as its real binary on loopback and driven over HTTP.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/station_body.h"
#include "support/upload_service_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qv::test::StationBody;
using qv::test::UploadServiceProcess;

// Uploads built with the defaults send this twice, as the machine_id field and as the X-QV-Machine
// header. The service compares the two exactly, letter case included.
constexpr const char* kMachine = "A1B2C3D4-0000-4000-8000-00000000CAFE";

// The defaults make a complete upload that the service accepts, so a test changes just the value
// it is about. Two uploads with the same event_slug, machine_id and local_filename are one photo
// to the service and share an id; a test that needs separate photos has to vary one of these.
struct PhotoUpload {
  std::map<std::string, std::string> fields = {
      {"event_slug", "demo"},   {"source_type", "photographer"},    {"preview_only", "1"},
      {"machine_id", kMachine}, {"local_filename", "IMG_0001.JPG"}, {"faces_json", "[]"}};
  std::string preview = "preview bytes";
  std::string slide = "slide bytes";
  std::set<std::string> omit;  // fields or files left out of the body
};

// The photo id is text so that malformed numbers can be sent as they are. It has no usable
// default: a test fills it from an earlier preview upload. Tests use designated initialisers,
// which must follow the order of these members.
struct OriginalUpload {
  std::string eventSlug = "demo";
  std::string photoId;
  std::string filename = "orig.jpg";
  std::string contentType = "image/jpeg";
  std::string data = "original bytes";
};

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string, so
// a test that expects empty contents has to check separately that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every byte value, and the station's delimiter pieces that the parser must not take for a boundary.
std::string awkwardBytes(std::size_t size, unsigned seed) {
  std::string bytes;
  bytes.reserve(size);
  unsigned state = seed;
  while (bytes.size() < size) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The byte comes from
    // bits 16 to 23 because the low bits of such a generator repeat after short cycles.
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 16));
    // The piece is 27 bytes long, so at 997 bytes the string jumps to 1024, and the next piece
    // follows at 1994. Sizes below 997 contain no inserted piece.
    if (bytes.size() % 997 == 0) bytes += "\r\n--Boundary-6F1C2A4E\r\n--\r\n";
  }
  // The last piece can overshoot: for size 1000 the string goes from 997 to 1024 bytes and is cut
  // back here.
  bytes.resize(size);
  return bytes;
}

// Lists directories as well as files. The iterator's order is unspecified, so the paths are sorted
// to let tests compare whole listings.
std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Googletest builds a new fixture object for each test, so each test has its own service member
// and can count stored photos from zero. The helpers post over HTTP and the tests then look into
// the service's data folder directly.
class UploadServiceTest : public ::testing::Test {
 protected:
  // Each call makes a new client, so threads never share a connection, and the base URL is read
  // afresh, which matters after a restart. The long timeouts leave room for large bodies and
  // delayed answers.
  httplib::Client client() {
    httplib::Client cli(service.baseUrl());
    cli.set_read_timeout(std::chrono::seconds(60));
    cli.set_write_timeout(std::chrono::seconds(60));
    return cli;
  }

  // An empty mode gives "/api.php?action=upload_photo"; mode "html" gives
  // "/mode/html/api.php?action=upload_photo".
  std::string path(const std::string& mode, const std::string& action) {
    return (mode.empty() ? std::string("/api.php") : "/mode/" + mode + "/api.php") + "?action=" + action;
  }

  // Returns the raw result, which holds no response if the connection failed. The header does not
  // follow the machine_id field: a test that changes the field must pass a matching header too, or
  // the service refuses the upload.
  httplib::Result postPhoto(const PhotoUpload& upload, const std::string& mode = {},
                            const std::string& header = kMachine) {
    StationBody body;
    for (const char* name :
         {"event_slug", "source_type", "preview_only", "machine_id", "local_filename", "faces_json"}) {
      // at() throws if a test erased the key from the map, so a field is left out by naming it in
      // omit.
      if (upload.omit.count(name) == 0) body.field(name, upload.fields.at(name));
    }
    if (upload.omit.count("preview") == 0) body.file("preview", "prev.jpg", "image/jpeg", upload.preview);
    if (upload.omit.count("slide") == 0) body.file("slide", "slide.jpg", "image/jpeg", upload.slide);
    httplib::Headers headers;
    // An empty header value means that no header is sent at all, not a blank one.
    if (!header.empty()) headers.emplace("X-QV-Machine", header);
    return client().Post(path(mode, "upload_photo"), headers, body.finish(), body.contentType());
  }

  // The machine_id field is fixed to kMachine here, so a mismatch can be produced only through the
  // header.
  httplib::Result postOriginal(const OriginalUpload& upload, const std::string& mode = {},
                               const std::string& header = kMachine) {
    StationBody body;
    body.field("event_slug", upload.eventSlug).field("photo_id", upload.photoId).field("machine_id", kMachine);
    body.file("original", upload.filename, upload.contentType, upload.data);
    httplib::Headers headers;
    if (!header.empty()) headers.emplace("X-QV-Machine", header);
    return client().Post(path(mode, "upload_highres_original"), headers, body.finish(), body.contentType());
  }

  // The service reports its refusals with status 200 and "ok": false, so the status check holds
  // for them as well. Replies with another status, no answer or a body that is not JSON have to be
  // examined without this helper: parse throws on such a body. A failed connection is recorded as
  // a test failure and yields a null value.
  static Json json(const httplib::Result& result) {
    EXPECT_TRUE(result) << httplib::to_string(result.error());
    if (!result) return Json();
    EXPECT_EQ(result->status, 200);
    return Json::parse(result->body);
  }

  // The check is not fatal: a reply without photo_id gives -1 and the test goes on. Calling this
  // twice with the default argument sends the same photo again and gives the same id.
  std::int64_t uploadPhoto(const PhotoUpload& upload = {}) {
    Json reply = json(postPhoto(upload));
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return reply.value("photo_id", std::int64_t{-1});
  }

  // Each photo folder holds one fields.json, so counting these counts photos. The record of an
  // original is named original_fields.json and does not add to the count.
  std::size_t storedPhotoCount() {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(service.dataDir())) {
      if (entry.path().filename() == "fields.json") ++count;
    }
    return count;
  }

  UploadServiceProcess service;
};

TEST_F(UploadServiceTest, PreviewUploadStoresTheFilesByteForByteAndTheFieldsAsSent) {
  PhotoUpload upload;
  // Uses digits, hyphen, underscore and dot, which the service accepts in a slug, and expects them
  // unchanged in the folder name.
  upload.fields["event_slug"] = "dugun-2026_06.ayse";
  upload.fields["local_filename"] = "Gelin ve Damat — ÇİĞDEM şğüöıİ.JPG";
  // The value contains a line break followed by the first part of the station's boundary. The real
  // boundary is longer, so a parser that matched only this prefix would cut the field short.
  upload.fields["faces_json"] = "[{\"box\":[1,2,3,4],\"name\":\"Ayşe \\\"Öz\\\"\"}]\r\n--Boundary-6F1C2A4E\r\n";
  upload.preview = awkwardBytes(300000, 1);
  upload.slide = "";  // an empty blob is still a file part

  Json reply = json(postPhoto(upload));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_TRUE(reply["photo_id"].is_number_integer());
  EXPECT_EQ(reply["id"], reply["photo_id"]);
  // Exactly ok, photo_id and id: an additional key would fail here.
  EXPECT_EQ(reply.size(), 3u);

  fs::path dir = service.dataDir() / "dugun-2026_06.ayse" / std::to_string(reply["photo_id"].get<std::int64_t>());
  EXPECT_EQ(readFile(dir / "preview.jpg"), upload.preview);
  // readFile returns an empty string for a missing file too, so this line is what proves that the
  // empty slide was written.
  EXPECT_TRUE(fs::exists(dir / "slide.jpg"));
  EXPECT_EQ(readFile(dir / "slide.jpg"), "");
  Json stored = Json::parse(readFile(dir / "fields.json"));
  // Comparing the whole map also catches fields that were added or dropped.
  EXPECT_EQ(stored["fields"], Json(upload.fields));
  EXPECT_EQ(stored["files"]["preview"]["filename"], "prev.jpg");
  EXPECT_EQ(stored["files"]["preview"]["content_type"], "image/jpeg");
  EXPECT_EQ(stored["files"]["slide"]["filename"], "slide.jpg");
  EXPECT_EQ(stored["files"]["slide"]["content_type"], "image/jpeg");
  EXPECT_EQ(stored["machine_header"], kMachine);
  EXPECT_EQ(stored["photo_id"], reply["photo_id"]);
  EXPECT_TRUE(stored["received_at"].is_string());
  // Nothing is left behind in the request's scratch folder.
  EXPECT_TRUE(fs::is_empty(service.dataDir() / ".incoming"));
}

TEST_F(UploadServiceTest, ParallelUploadsGetDistinctIds) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3;
  std::mutex lock;
  std::vector<std::int64_t> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them through the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        PhotoUpload upload;
        // Four threads write to each of two events, so the test also shows that ids are unique
        // across events and not just within one.
        upload.fields["event_slug"] = t % 2 == 0 ? "even" : "odd";
        // kEach is below 10, so the numbers never meet: thread 2 sends IMG_20 to IMG_22, thread 3
        // IMG_30 to IMG_32. Equal names in one event would be the same photo and share an id.
        upload.fields["local_filename"] = "IMG_" + std::to_string(t * 10 + i) + ".JPG";
        upload.preview = awkwardBytes(20000 + t * 1000 + i, t * 10 + i);
        auto result = postPhoto(upload);
        // A fatal assertion leaves only this lambda, not the test. The thread then adds fewer ids,
        // which the size check after the join notices.
        ASSERT_TRUE(result);
        Json reply = Json::parse(result->body);
        ASSERT_EQ(reply["ok"], true) << result->body;
        auto id = reply["photo_id"].get<std::int64_t>();
        EXPECT_EQ(readFile(service.dataDir() / upload.fields["event_slug"] / std::to_string(id) / "preview.jpg"),
                  upload.preview);
        // Taken only after the request and the file check, so the uploads really overlap and the
        // lock covers just the vector.
        std::lock_guard<std::mutex> guard(lock);
        ids.push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(ids.size(), std::size_t{kThreads * kEach});
  // The set drops duplicates, so equal sizes mean that the 24 ids are distinct.
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
}

// The file name is part of what identifies a photo, so different names give separate photos with
// all other fields at their defaults.
PhotoUpload photoNamed(const std::string& name) {
  PhotoUpload upload;
  upload.fields["local_filename"] = name;
  return upload;
}

TEST_F(UploadServiceTest, IdsContinueAfterTheHighestOnDiskWhenRestarted) {
  std::int64_t first = uploadPhoto(photoNamed("A.JPG"));
  std::int64_t second = uploadPhoto(photoNamed("B.JPG"));
  EXPECT_GT(second, first);

  ASSERT_EQ(service.stop(), 0) << service.output();
  service.restart();
  // Exactly one more than the last id: the restart neither reuses an id nor skips one.
  EXPECT_EQ(uploadPhoto(photoNamed("C.JPG")), second + 1);

  // A photo folder put there by hand (another event, a higher id) moves the counter on as well.
  service.stop();
  // The folder is empty, without a fields.json, so its name alone must move the counter. It is
  // made while the service is stopped, so that the next start finds it: 41 on disk makes the next
  // id 42.
  fs::create_directories(service.dataDir() / "older-event" / "41");
  service.restart();
  EXPECT_EQ(uploadPhoto(photoNamed("D.JPG")), 42);
}

TEST_F(UploadServiceTest, ThePhotoSentAgainKeepsItsIdAndItsNewImagesReplaceTheOld) {
  PhotoUpload first;
  first.preview = awkwardBytes(40000, 1);
  first.slide = awkwardBytes(90000, 2);
  const std::int64_t id = uploadPhoto(first);
  const fs::path dir = service.dataDir() / "demo" / std::to_string(id);
  // Stored before the repeats below so that they can show that a new preview upload leaves it
  // alone.
  ASSERT_EQ(json(postOriginal({.photoId = std::to_string(id), .data = "the original"}))["ok"], true);

  struct Case {
    const char* what;
    const char* field;  // the field that differs from the first upload, or nullptr
    const char* value;
    bool samePhoto;
  };
  // Event, station and exact file name together identify a photo. Changing one of them must give a
  // new id, while a change of the faces text must keep the old one.
  const Case cases[] = {
      {"the same three again", nullptr, nullptr, true},
      {"another faces text and source: still the same photo", "faces_json", "[{\"box\":[1,2,3,4]}]", true},
      {"another file name", "local_filename", "IMG_0002.JPG", false},
      {"the file name in another case", "local_filename", "img_0001.jpg", false},
      {"another event", "event_slug", "other-event", false},
      {"another station", "machine_id", "B1B2C3D4-0000-4000-8000-00000000BEEF", false},
  };
  unsigned seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the first upload and not from the case before, so just one field
    // differs at a time.
    PhotoUpload again = first;
    if (c.field) again.fields[c.field] = c.value;
    // The seed grows by 2 and the slide uses seed + 1, so cases use seeds 10 and 11, then 12 and
    // 13. No case sends the same images as another, and a stale file would show up as a
    // difference.
    again.preview = awkwardBytes(30000 + seed, seed);
    again.slide = awkwardBytes(70000 + seed, seed + 1);
    seed += 2;
    // The header has to follow the field; otherwise the case with another station would be refused
    // as a mismatch before its identity mattered.
    const std::string header = again.fields["machine_id"];
    Json reply = json(postPhoto(again, {}, header));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["id"], reply["photo_id"]);
    const std::int64_t got = reply["photo_id"];
    const fs::path stored = service.dataDir() / again.fields["event_slug"] / std::to_string(got);
    EXPECT_EQ(readFile(stored / "preview.jpg"), again.preview);
    EXPECT_EQ(readFile(stored / "slide.jpg"), again.slide);
    EXPECT_EQ(Json::parse(readFile(stored / "fields.json"))["fields"], Json(again.fields));
    if (c.samePhoto) {
      EXPECT_EQ(got, id);
      // The original is not part of a preview upload: it stays until a new one comes.
      EXPECT_EQ(readFile(dir / "original.jpg"), "the original");
    } else {
      EXPECT_NE(got, id);
    }
  }
  // After the repeats the folder holds one set of files, with no leftovers from the replaced
  // images.
  EXPECT_EQ(listTree(dir), (std::vector<std::string>{"fields.json", "original.jpg", "original_fields.json",
                                                     "preview.jpg", "slide.jpg"}));
  EXPECT_TRUE(fs::is_empty(service.dataDir() / ".incoming"));

  // A repeated original replaces the stored one.
  ASSERT_EQ(json(postOriginal({.photoId = std::to_string(id), .data = "the edited original"}))["ok"], true);
  EXPECT_EQ(readFile(dir / "original.jpg"), "the edited original");
}

TEST_F(UploadServiceTest, ThePhotoIsKnownAgainAfterARestart) {
  const std::int64_t id = uploadPhoto(photoNamed("DSC_0100.JPG"));
  const std::int64_t other = uploadPhoto(photoNamed("DSC_0101.JPG"));
  ASSERT_EQ(service.stop(), 0) << service.output();
  service.restart();

  PhotoUpload again = photoNamed("DSC_0100.JPG");
  again.preview = "after the restart";
  // The old id can come only from what is on disk, since the process that assigned it has ended.
  EXPECT_EQ(uploadPhoto(again), id);
  EXPECT_EQ(readFile(service.dataDir() / "demo" / std::to_string(id) / "preview.jpg"), "after the restart");
  // The repeat before this must not use up an id, so the next new photo follows directly after the
  // second one.
  EXPECT_EQ(uploadPhoto(photoNamed("DSC_0102.JPG")), other + 1);
}

// The uploads race to create one photo. Their previews differ and the order of arrival is open, so
// the test checks the single id and the folder listing but not whose preview was kept.
TEST_F(UploadServiceTest, TheSamePhotoSentFromManyConnectionsAtOnceIsStoredOnce) {
  constexpr int kThreads = 8;
  std::mutex lock;
  std::set<std::int64_t> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PhotoUpload upload = photoNamed("DSC_0200.JPG");
      upload.preview = awkwardBytes(50000, t);
      auto result = postPhoto(upload);
      ASSERT_TRUE(result);
      Json reply = Json::parse(result->body);
      ASSERT_EQ(reply["ok"], true) << result->body;
      std::lock_guard<std::mutex> guard(lock);
      ids.insert(reply["photo_id"].get<std::int64_t>());
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(ids.size(), 1u);
  // The listing starts with the photo's folder itself. A second folder or a stray temporary file
  // in the event would make it longer.
  EXPECT_EQ(listTree(service.dataDir() / "demo"),
            (std::vector<std::string>{std::to_string(*ids.begin()), std::to_string(*ids.begin()) + "/fields.json",
                                      std::to_string(*ids.begin()) + "/preview.jpg",
                                      std::to_string(*ids.begin()) + "/slide.jpg"}));
}

TEST_F(UploadServiceTest, MachineHeaderMustNameTheSameStationAsTheField) {
  struct Case {
    const char* label;
    std::string header;
  };
  // The last two values differ from kMachine only in letter case or length, so a comparison that
  // ignored case or matched a prefix would let them through.
  const std::vector<Case> cases = {
      {"no header", ""},
      {"another station", "B1B2C3D4-0000-4000-8000-00000000CAFE"},
      {"other letter case", "a1b2c3d4-0000-4000-8000-00000000cafe"},
      {"prefix only", "A1B2C3D4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json reply = json(postPhoto(PhotoUpload{}, {}, c.header));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "Makine kimliği uyuşmuyor");

    // No photo 1 exists here, yet the expected error is the mismatch: the station is checked
    // before the photo is looked up.
    Json original = json(postOriginal({.photoId = "1"}, {}, c.header));
    EXPECT_EQ(original["ok"], false);
    EXPECT_EQ(original["error"], "Makine kimliği uyuşmuyor");
  }
  EXPECT_EQ(storedPhotoCount(), 0u);
}

TEST_F(UploadServiceTest, MissingFieldsAndFilesAreNamed) {
  struct Case {
    std::string omitted;
    std::string error;
  };
  // One part is missing in each case, so the error has to name that part. In the machine_id case
  // the header is still sent, and the expected reply is the missing field and not a mismatch.
  const std::vector<Case> cases = {
      {"event_slug", "Eksik alan: event_slug"},
      {"source_type", "Eksik alan: source_type"},
      {"preview_only", "Eksik alan: preview_only"},
      {"machine_id", "Eksik alan: machine_id"},
      {"local_filename", "Eksik alan: local_filename"},
      {"faces_json", "Eksik alan: faces_json"},
      {"preview", "Eksik dosya: preview"},
      {"slide", "Eksik dosya: slide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.omitted);
    PhotoUpload upload;
    upload.omit = {c.omitted};
    Json reply = json(postPhoto(upload));
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", c.error}}));
  }

  // Posted directly because postPhoto builds a multipart body. The header is valid, so the body's
  // type is what gets refused.
  Json notMultipart = json(client().Post("/api.php?action=upload_photo", {{"X-QV-Machine", kMachine}},
                                         "event_slug=demo", "application/x-www-form-urlencoded"));
  EXPECT_EQ(notMultipart["ok"], false);
  EXPECT_EQ(notMultipart["error"], "İstek multipart/form-data değil");
  EXPECT_EQ(storedPhotoCount(), 0u);
}

TEST_F(UploadServiceTest, EventSlugsThatCouldLeaveTheDataFolderAreRefused) {
  // Gives the requests for originals below a photo id that exists, so that the slug is the reason
  // for their refusal.
  std::int64_t known = uploadPhoto();
  // A slug such as "../escape" would land in the parent of the data folder, so the listing is
  // taken there and compared again after the loop.
  fs::path outside = service.dataDir().parent_path();
  auto outsideBefore = listTree(outside);

  // The limit is 128 characters, so 129 is one too many. The last entry passes its length of 5 to
  // keep the zero byte; built from a plain literal it would end at "de", which is a valid slug.
  const std::vector<std::string> slugs = {"",
                                          ".",
                                          "..",
                                          "../escape",
                                          "..\\escape",
                                          "a/b",
                                          "/etc",
                                          ".hidden",
                                          "ev ent",
                                          "düğün",
                                          "a%2F..",
                                          "demo\r\n",
                                          std::string(129, 'a'),
                                          std::string("de\0mo", 5)};
  for (const auto& slug : slugs) {
    SCOPED_TRACE("slug: " + slug);
    PhotoUpload upload;
    upload.fields["event_slug"] = slug;
    Json reply = json(postPhoto(upload));
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "Geçersiz etkinlik kodu"}}));

    Json original = json(postOriginal({.eventSlug = slug, .photoId = std::to_string(known)}));
    EXPECT_EQ(original, (Json{{"ok", false}, {"error", "Geçersiz etkinlik kodu"}}));
  }
  EXPECT_EQ(listTree(outside), outsideBefore);
  EXPECT_EQ(storedPhotoCount(), 1u);

  // The longest slug that is still accepted, with every allowed kind of character.
  PhotoUpload fine;
  // The prefix has 7 characters, and 7 + 121 = 128.
  fine.fields["event_slug"] = "A-z_0.9" + std::string(121, 'x');
  EXPECT_GT(uploadPhoto(fine), known);
}

TEST_F(UploadServiceTest, OriginalIsStoredUnderItsSanitisedExtension) {
  struct Case {
    std::string filename;
    std::string contentType;
    std::string storedName;
  };
  // The extension is what follows the last dot, in lower case and with other characters than
  // letters and digits dropped: "orig.p/../ng" leaves "/ng" and so "ng", and "j p\"g" becomes
  // "jpg". If nothing remains, "bin" is used. The content type plays no part, as the heic case
  // sent as image/jpeg shows.
  const std::vector<Case> cases = {
      {"orig.jpg", "image/jpeg", "original.jpg"},         {"orig.png", "image/png", "original.png"},
      {"orig.webp", "image/webp", "original.webp"},       {"orig.heic", "image/jpeg", "original.heic"},
      {"orig.PNG", "image/png", "original.png"},          {"orig.p/../ng", "image/png", "original.ng"},
      {"orig..", "image/jpeg", "original.bin"},           {"orig", "image/jpeg", "original.bin"},
      {"orig.j p\"g", "text/x-odd; q=1", "original.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // A different photo name for each case gives each its own folder, so the originals do not
    // replace one another.
    std::int64_t id = uploadPhoto(photoNamed(std::string("IMG ") + c.filename));
    OriginalUpload upload{.photoId = std::to_string(id),
                          .filename = c.filename,
                          .contentType = c.contentType,
                          .data = awkwardBytes(70000, static_cast<unsigned>(id))};
    Json reply = json(postOriginal(upload));
    EXPECT_EQ(reply, (Json{{"ok", true}, {"photo_id", id}}));

    fs::path dir = service.dataDir() / "demo" / std::to_string(id);
    EXPECT_EQ(readFile(dir / c.storedName), upload.data);
    Json stored = Json::parse(readFile(dir / "original_fields.json"));
    // The fields are stored as the text that was sent, so photo_id is a string here while the
    // reply carries it as a number.
    EXPECT_EQ(stored["fields"],
              (Json{{"event_slug", "demo"}, {"photo_id", std::to_string(id)}, {"machine_id", kMachine}}));
    // The record keeps the file name as sent, slashes and quotes included; only the name on disk
    // is reduced.
    EXPECT_EQ(stored["files"]["original"]["filename"], c.filename);
    EXPECT_EQ(stored["files"]["original"]["content_type"], c.contentType);
  }
}

TEST_F(UploadServiceTest, ASecondOriginalReplacesTheFirst) {
  std::int64_t id = uploadPhoto();
  fs::path dir = service.dataDir() / "demo" / std::to_string(id);
  ASSERT_EQ(
      json(postOriginal(
          {.photoId = std::to_string(id), .filename = "orig.png", .contentType = "image/png", .data = "first"}))["ok"],
      true);
  // This one has the default name orig.jpg. With a different extension the new file does not
  // overwrite original.png, so the service has to remove the old one explicitly.
  ASSERT_EQ(json(postOriginal({.photoId = std::to_string(id), .data = "second, longer"}))["ok"], true);

  EXPECT_EQ(readFile(dir / "original.jpg"), "second, longer");
  EXPECT_FALSE(fs::exists(dir / "original.png"));
  EXPECT_EQ(Json::parse(readFile(dir / "original_fields.json"))["files"]["original"]["filename"], "orig.jpg");
  EXPECT_EQ(listTree(dir), (std::vector<std::string>{"fields.json", "original.jpg", "original_fields.json",
                                                     "preview.jpg", "slide.jpg"}));
}

TEST_F(UploadServiceTest, OriginalForAnUnknownPhotoIsRefused) {
  std::int64_t id = uploadPhoto();
  PhotoUpload elsewhere;
  // A real photo in another event. Its id exists, but the requests below name the event "demo", so
  // it must be reported as not found there.
  elsewhere.fields["event_slug"] = "other";
  std::int64_t otherEventId = uploadPhoto(elsewhere);

  struct Case {
    std::string photoId;
    std::string error;
  };
  // The first two are well-formed numbers with no photo in this event, and the error repeats the
  // number. The others are refused as numbers: zero, a sign, a fraction, a space, a path, and
  // twenty nines, which exceed a 64-bit integer.
  const std::vector<Case> cases = {
      {std::to_string(id + 100), "Fotoğraf bulunamadı: " + std::to_string(id + 100)},
      {std::to_string(otherEventId), "Fotoğraf bulunamadı: " + std::to_string(otherEventId)},
      {"", "Geçersiz fotoğraf numarası"},
      {"0", "Geçersiz fotoğraf numarası"},
      {"-1", "Geçersiz fotoğraf numarası"},
      {"1.0", "Geçersiz fotoğraf numarası"},
      {" 1", "Geçersiz fotoğraf numarası"},
      {"../1", "Geçersiz fotoğraf numarası"},
      {"99999999999999999999", "Geçersiz fotoğraf numarası"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("photo_id: " + c.photoId);
    Json reply = json(postOriginal({.photoId = c.photoId}));
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", c.error}}));
  }
  // Looks through the whole data folder, scratch folder included, so a file left by a refused
  // request would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(service.dataDir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("original")) << entry.path();
  }
}

TEST_F(UploadServiceTest, MisbehaviourModesAsTheClientSeesThem) {
  struct Case {
    std::string mode;
    int status;
    std::string contentType;  // prefix
    std::string body;         // the exact body, unless one of the two cases below
    bool stores;
    bool successJson;  // body is {"ok":true,"photo_id":N,"id":N}, with "uploadedBytes": 1 for serverbytes
  };
  // A mode that answers with a canned body keeps no photo. The other three store the upload and
  // differ in status, in an added key or in timing; status500ok reports 500 although the photo was
  // stored.
  const std::vector<Case> cases = {
      {"html", 200, "text/html", "", false, false},
      {"nonjson", 200, "text/plain", "not json", false, false},
      {"okstring", 200, "application/json", R"({"ok":"true"})", false, false},
      {"okfalse", 200, "application/json", R"({"ok":false,"error":"Sunucu reddetti"})", false, false},
      {"empty", 200, "application/json", "", false, false},
      {"badutf8", 200, "application/json", "\xff\xfe", false, false},
      {"status500ok", 500, "application/json", "", true, true},
      {"serverbytes", 200, "application/json", "", true, true},
      {"slow-50", 200, "application/json", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::size_t before = storedPhotoCount();
    // The mode is part of the file name, so each case is a new photo. With one shared name the
    // second storing mode would reuse the id and the count would not rise.
    auto result = postPhoto(photoNamed("IMG_" + c.mode + ".JPG"), c.mode);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    EXPECT_TRUE(result->get_header_value("Content-Type").starts_with(c.contentType))
        << result->get_header_value("Content-Type");
    EXPECT_EQ(storedPhotoCount(), before + (c.stores ? 1 : 0));
    if (c.mode == "html") {
      EXPECT_TRUE(result->body.starts_with("<!DOCTYPE html>")) << result->body;
    } else if (c.successJson) {
      Json reply = Json::parse(result->body);
      // The id is not known beforehand, so it is read from the reply and put into the expected
      // object, which is then compared as a whole.
      auto id = reply.at("photo_id").get<std::int64_t>();
      Json expected = {{"ok", true}, {"photo_id", id}, {"id", id}};
      if (c.mode == "serverbytes") expected["uploadedBytes"] = 1;
      EXPECT_EQ(reply, expected);
      EXPECT_TRUE(fs::exists(service.dataDir() / "demo" / std::to_string(id) / "preview.jpg"));
    } else {
      EXPECT_EQ(result->body, c.body);
    }
  }
}

TEST_F(UploadServiceTest, MisbehaviourModesApplyToOriginalsToo) {
  std::int64_t id = uploadPhoto();
  auto okString = postOriginal({.photoId = std::to_string(id)}, "okstring");
  ASSERT_TRUE(okString);
  EXPECT_EQ(okString->body, R"({"ok":"true"})");
  auto status500 = postOriginal({.photoId = std::to_string(id)}, "status500ok");
  ASSERT_TRUE(status500);
  EXPECT_EQ(status500->status, 500);
  // The reply to an original has no "id" key, unlike the reply to a preview upload.
  EXPECT_EQ(Json::parse(status500->body), (Json{{"ok", true}, {"photo_id", id}}));
  EXPECT_TRUE(fs::exists(service.dataDir() / "demo" / std::to_string(id) / "original.jpg"));
}

TEST_F(UploadServiceTest, DropModeCutsTheConnectionWithoutAnAnswer) {
  // 100 bytes can be sent completely before the connection ends, while 8 MiB may still be on its
  // way. In both cases the client must see an error and no response.
  for (std::size_t size : {std::size_t{100}, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    PhotoUpload upload;
    upload.preview = awkwardBytes(size, 7);
    auto result = postPhoto(upload, "drop");
    EXPECT_FALSE(result);
    EXPECT_NE(result.error(), httplib::Error::Success);
  }
  EXPECT_EQ(storedPhotoCount(), 0u);
  // The service carries on.
  EXPECT_GT(uploadPhoto(), 0);
}

TEST_F(UploadServiceTest, SlowModeAnswersAfterTheDelay) {
  // A steady clock is not moved by changes of the system time. Only the lower bound is checked, so
  // a slow machine cannot fail the test.
  auto start = std::chrono::steady_clock::now();
  Json reply = json(postPhoto(PhotoUpload{}, "slow-700"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(reply["ok"], true);
}

TEST_F(UploadServiceTest, EverythingElseIsAnUnknownAction) {
  StationBody body;
  body.field("event_slug", "demo");
  // Action names are case-sensitive, a path that ends in a slash is not an endpoint even with a
  // valid action, and both an unknown mode and a delay that is not a number are refused.
  const std::vector<std::string> paths = {"/api.php",
                                          "/api.php?action=upload",
                                          "/api.php?action=UPLOAD_PHOTO",
                                          "/",
                                          "/dir/?action=upload_photo",
                                          "/mode/unknown/api.php?action=upload_photo",
                                          "/mode/slow-x/api.php?action=upload_photo",
                                          "/mode/html/"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    Json reply = json(client().Post(path, {{"X-QV-Machine", kMachine}}, body.finish(), body.contentType()));
    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "Bilinmeyen işlem"}}));
  }
  Json get = json(client().Get("/api.php?action=upload_photo"));
  EXPECT_EQ(get, (Json{{"ok", false}, {"error", "Bilinmeyen işlem"}}));

  auto health = client().Get("/__health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
  EXPECT_EQ(storedPhotoCount(), 0u);
}

TEST_F(UploadServiceTest, AnyFileNameServesAsTheEndpoint) {
  // The request has no body or type, so the complaint about multipart proves that the path and
  // action were accepted; otherwise the answer would be the unknown action.
  auto result = client().Post("/deeper/path/upload.php?action=upload_photo", {{"X-QV-Machine", kMachine}}, "", "");
  ASSERT_TRUE(result);
  EXPECT_EQ(Json::parse(result->body)["error"], "İstek multipart/form-data değil");
}

TEST_F(UploadServiceTest, StopsPromptlyWhileARequestWaitsAndAConnectionIdles) {
  // An idle keep-alive connection would otherwise hold the server for its whole timeout (5 s).
  httplib::Client idle(service.baseUrl());
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/__health"));

  std::atomic<bool> answered{false};
  std::thread waiting([&] {
    // The result is not examined: the test only needs the call to return once the service stops,
    // long before the 60 seconds of delay are over.
    auto result = postPhoto(PhotoUpload{}, "slow-60000");
    answered = true;
  });
  // The request is in the service once its photo is stored; the wait comes after that.
  for (int i = 0; i < 500 && storedPhotoCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(storedPhotoCount(), 1u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.stop(), 0);
  // Three seconds is less than both the idle timeout and the delay, so waiting for either would
  // fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  waiting.join();
  EXPECT_TRUE(answered);
}

// Its loops share their port with each other, never with a second service: that one cannot listen.
TEST_F(UploadServiceTest, ASecondServiceOnTheSamePortIsRefused) {
  const fs::path other = service.dataDir().parent_path() / "other-data";
  // If the second service did manage to listen, it would run on; timeout then ends it after 20
  // seconds with status 124, and the check for 1 fails instead of the test hanging.
  const std::string command = "timeout 20 " + qv::test::uploadServiceBinary().string() + " --port " +
                              std::to_string(service.port()) + " --data " + other.string() + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // system() returns a wait status, which has to be taken apart before the exit code can be read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The first one still answers every request itself.
  for (int i = 0; i < 20; ++i) EXPECT_GT(uploadPhoto(photoNamed("IMG_" + std::to_string(i) + ".JPG")), 0);
  EXPECT_EQ(storedPhotoCount(), 20u);
}

// A 200 MB original arrives whole and is written as it arrives: the service never holds it in memory.
TEST_F(UploadServiceTest, LargeOriginalIsStreamedToDisk) {
  // Exactly 200 chunks of 1 MiB; both the sender and the check below step through the data in
  // whole chunks.
  constexpr std::size_t kSize = std::size_t{200} << 20;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in a quarantine (256 MB by default) before it reuses them,
  // so every buffer the service wrote out and freed would count as held. The service runs this
  // test with a quarantine of 1 MB.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // Appended after a colon so that inherited options stay in force.
  const std::string options =
      std::string(inherited ? inherited : "") + (inherited && *inherited ? ":" : "") + "quarantine_size_mb=1";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  // A process gets its environment when it starts, so the service must be started again while the
  // variable is set. The old value is put back straight afterwards.
  service.restart();
  if (inherited)
    ::setenv("ASAN_OPTIONS", inherited, 1);
  else
    ::unsetenv("ASAN_OPTIONS");
#endif
  // What the service holds before the original arrives (AddressSanitizer's shadow memory makes that some
  // 70 MB on its own): the bound below is on what the upload adds to it.
  auto statusKb = [pid = service.pid()](std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1L;
  };
  // Besides providing the id, this makes the baseline include the memory for serving an ordinary
  // upload.
  std::int64_t id = uploadPhoto();
  const long beforeKb = statusKb("VmHWM:");
  ASSERT_GT(beforeKb, 0);
  // The contents follow from the offset, so the sender and the check can each make a chunk without
  // keeping 200 MB. Multiplying by an odd number modulo 2^64 maps different offsets to different
  // words, so a lost, repeated or swapped chunk shows.
  auto chunkAt = [](std::size_t offset) {
    std::string chunk(kChunk, '\0');
    for (std::size_t i = 0; i < kChunk; i += 8) {
      std::uint64_t word = (offset + i) * 0x9E3779B97F4A7C15ull;
      std::memcpy(chunk.data() + i, &word, 8);
    }
    return chunk;
  };

  StationBody head;
  head.field("event_slug", "demo").field("photo_id", std::to_string(id)).field("machine_id", kMachine);
  std::string prefix = head.finish();
  // finish() ends the body with the closing delimiter. Cutting it off by its length lets one more
  // part follow the fields, with its data sent in pieces. The boundary written out here must stay
  // the same as the one StationBody uses.
  prefix.resize(prefix.size() - std::string("--Boundary-6F1C2A4E-9B3D-4C5E-8F70-1A2B3C4D5E6F--\r\n").size());
  prefix +=
      "--Boundary-6F1C2A4E-9B3D-4C5E-8F70-1A2B3C4D5E6F\r\n"
      "Content-Disposition: form-data; name=\"original\"; filename=\"orig.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n";
  // The line break before the dashes belongs to the delimiter and not to the file, so the stored
  // size is exactly kSize.
  std::string suffix = "\r\n--Boundary-6F1C2A4E-9B3D-4C5E-8F70-1A2B3C4D5E6F--\r\n";
  std::size_t total = prefix.size() + kSize + suffix.size();

  // The total is announced as the content length, and httplib calls the provider until that many
  // bytes are written, so it has to equal the three pieces together.
  auto result = client().Post(
      "/api.php?action=upload_highres_original", {{"X-QV-Machine", kMachine}}, total,
      [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The offset says how much has been sent: 0 asks for the prefix, prefix.size() + 1 MiB for
        // the second chunk, and prefix.size() + kSize for the suffix. This relies on the prefix
        // being written in a single call.
        if (offset == 0) return sink.write(prefix.data(), prefix.size());
        std::size_t dataOffset = offset - prefix.size();
        if (dataOffset == kSize) return sink.write(suffix.data(), suffix.size());
        std::string chunk = chunkAt(dataOffset);
        return sink.write(chunk.data(), std::min(kChunk, kSize - dataOffset));
      },
      StationBody().contentType());
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(Json::parse(result->body), (Json{{"ok", true}, {"photo_id", id}}));

  fs::path stored = service.dataDir() / "demo" / std::to_string(id) / "original.jpg";
  // Fatal on a wrong size, so the loop below reads full chunks.
  ASSERT_EQ(fs::file_size(stored), kSize);
  std::ifstream in(stored, std::ios::binary);
  std::string chunk(kChunk, '\0');
  for (std::size_t offset = 0; offset < kSize; offset += kChunk) {
    in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    // A plain comparison keeps a failure from printing a MiB of binary data.
    ASSERT_TRUE(chunk == chunkAt(offset)) << "differs in the MiB at " << offset;
  }

  // Peak resident memory of the service, from the kernel's own count: a quarter of the original at most
  // above what it held before (the whole original would be 200 MB more).
  const long peakKb = statusKb("VmHWM:");
  ASSERT_GT(peakKb, 0);
  // VmHWM is a high-water mark, so the peak can still be read after the request is over. The
  // values are in kB, and 50 * 1024 kB is 50 MiB.
  EXPECT_LT(peakKb - beforeKb, 50 * 1024)
      << "the service held the upload in memory: " << beforeKb << " kB before, " << peakKb << " kB at its peak";
}

}  // namespace
