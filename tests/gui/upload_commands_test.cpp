/*
 * Runs the upload and guest-link commands through a GuiHarness against a real upload service
 * process, and checks the replies, the stored files and the events the page receives. A test
 * creates photo files on disk, builds a JSON request with the helpers, sends it, then compares the
 * reply with what the service wrote under its data directory. The harness log ties these together,
 * since it keeps replies and progress events in one sequence that shows their order. An original
 * upload refers to the photo id that an earlier preview upload returned, so tests of successful
 * originals send a preview first.
 */
#include "harness.h"
#include "support/upload_service_process.h"
#include "upload/multipart_body.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// Serves both as the form value and as the directory name below the service's data directory where
// the tests look for stored photos.
constexpr const char* kSlug = "dugun-2026";
constexpr const char* kMachine = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
// Holds quotes, a backslash, a CRLF and non-ASCII letters, with a second line that makes the whole
// invalid as JSON. The upload has to carry it as plain text, byte for byte.
const std::string kFacesJson = "[{\"box\":[0.1,0.2,0.3,0.4],\"ad\":\"Çağla \\\"Ş\\\"\"}]\r\nikinci satır";
// size() counts bytes, not letters: these 18 characters take 21 bytes in UTF-8, because each ü and
// the ğ need two. The expected body sizes depend on that.
const std::string kLocalFilename = "IMG_0042 Düğün.JPG";

// The same seed gives the same bytes on each run, so a failure can be repeated. The data can
// contain zero bytes and line breaks, which an upload that handled it as text would damage.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before a request can read it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// With exceptions turned off, malformed text gives a discarded value here instead of a parse
// exception.
json readJson(const fs::path& path) { return json::parse(readBytes(path), nullptr, false); }

struct Blobs {
  fs::path preview;
  fs::path slide;
  std::string previewBytes;
  std::string slideBytes;

  // Not the opposite of bothGone(): if just one of the two files was deleted, both methods return
  // false. Assert the one whose state is expected rather than the negation of the other.
  bool bothPresent() const { return fs::exists(preview) && fs::exists(slide); }
  bool bothGone() const { return !fs::exists(preview) && !fs::exists(slide); }
};

// A queued photo's two blob files, as "saveQueueBlobs" leaves them in "queue_blobs".
Blobs makeBlobs(GuiHarness& h, const std::string& qid, std::size_t previewSize = 300 * 1024,
                std::size_t slideSize = 900 * 1024) {
  // Shared by all calls, and each call uses two values, so the preview and the slide differ and no
  // two photos have the same content. A mix-up between files or photos then shows in the byte
  // comparisons.
  static unsigned seed = 1;
  // The files' contents are kept in memory too, because a successful upload deletes the files and
  // the tests still have to compare the stored copies.
  Blobs blobs{h.storageRoot() / "queue_blobs" / (qid + "_prev.jpg"),
              h.storageRoot() / "queue_blobs" / (qid + "_slide.jpg"), randomBytes(previewSize, seed++),
              randomBytes(slideSize, seed++)};
  writeBytes(blobs.preview, blobs.previewBytes);
  writeBytes(blobs.slide, blobs.slideBytes);
  return blobs;
}

json stage1Request(const std::string& apiUrl, const Blobs& blobs, const std::string& uploadId = "") {
  json request = {{"cmd", "uploadStage1"},
                  {"apiUrl", apiUrl},
                  {"eventSlug", kSlug},
                  {"machineId", kMachine},
                  {"previewFile", blobs.preview.string()},
                  {"slideFile", blobs.slide.string()},
                  {"facesJson", kFacesJson},
                  {"localFilename", kLocalFilename}};
  // The key is left out entirely for an empty id, which is how a test asks for an upload without
  // progress events.
  if (!uploadId.empty()) request["uploadId"] = uploadId;
  return request;
}

// Computes the exact length of the multipart body, framing included, from the byte lengths of each
// part's name and value. For example, "source_type" with "photographer" is fieldPartSize(11, 12),
// and the preview sent as "prev.jpg" is filePartSize(7, 8, size). A field added to the upload, or
// a renamed one, has to be changed here as well, or each size and progress check fails.
std::size_t stage1BodySize(const Blobs& blobs) {
  using namespace qv::upload;
  return fieldPartSize(10, std::string(kSlug).size()) + fieldPartSize(11, 12) + fieldPartSize(12, 1) +
         fieldPartSize(10, std::string(kMachine).size()) + fieldPartSize(14, kLocalFilename.size()) +
         fieldPartSize(10, kFacesJson.size()) + filePartSize(7, 8, blobs.previewBytes.size()) +
         filePartSize(5, 9, blobs.slideBytes.size()) + kClosingDelimiterSize;
}

// photoId goes in as a JSON number, since the command refuses the same digits given as a string.
json originalRequest(const std::string& apiUrl, std::int64_t photoId, const fs::path& path,
                     const std::string& uploadId = "") {
  json request = {{"cmd", "uploadOriginalHighRes"}, {"apiUrl", apiUrl},   {"eventSlug", kSlug},
                  {"machineId", kMachine},          {"photoId", photoId}, {"localPath", path.string()}};
  if (!uploadId.empty()) request["uploadId"] = uploadId;
  return request;
}

// The page's progress events for `uploadId` arrive before the reply to `reqId`, strictly growing,
// each with the body's length as total, the last one at that length.
void expectProgressBeforeReply(const GuiHarness& h, const std::string& uploadId, const std::string& reqId,
                               std::int64_t bodyLength) {
  SCOPED_TRACE("progress of " + uploadId);
  std::int64_t last = -1;
  std::size_t events = 0;
  bool replied = false;
  // Walks the log from oldest to newest, so once the reply has been seen, a later event for this
  // upload is out of order. Events of other uploads are skipped, which lets the check work while
  // several run at once.
  for (const json& entry : h.log()) {
    if (entry["kind"] == "reply" && entry["reqId"] == reqId) replied = true;
    if (entry["kind"] != "event" || entry["hook"] != "__qvUploadProgress" || entry["args"][0] != uploadId) continue;
    EXPECT_FALSE(replied) << "an event after the reply";
    // Stops only this helper, not the calling test, and protects the index accesses below.
    ASSERT_EQ(entry["args"].size(), 3u);
    // last starts at -1, so a first report of 0 bytes is accepted, while a repeated value is not.
    EXPECT_GT(entry["args"][1].get<std::int64_t>(), last);
    EXPECT_EQ(entry["args"][2].get<std::int64_t>(), bodyLength);
    last = entry["args"][1].get<std::int64_t>();
    ++events;
  }
  EXPECT_TRUE(replied);
  EXPECT_GT(events, 0u);
  EXPECT_EQ(last, bodyLength);
  // Reports follow the data: a bounded number per byte sent.
  EXPECT_LE(events, static_cast<std::size_t>(bodyLength / (64 * 1024) + 2));
}

// Finds the newest reply in the log and returns its id, which belongs to the last request only
// when requests are made one at a time. Tests with parallel uploads set their own reqId instead.
// With no reply logged, the result is an empty string.
std::string reqIdOfLastRequest(const GuiHarness& h) {
  for (auto entry = h.log().rbegin(); entry != h.log().rend(); ++entry) {
    if ((*entry)["kind"] == "reply") return (*entry)["reqId"];
  }
  return {};
}

// The address of a service that was just running and is gone: nothing listens there.
std::string unreachableApiUrl() {
  qv::test::UploadServiceProcess gone;
  std::string url = gone.apiUrl();
  gone.stop();
  return url;
}

TEST(PreviewUpload, StoresTheBlobsByteForByteDeletesThemAndReportsProgressFirst) {
  GuiHarness h;
  qv::test::UploadServiceProcess service;
  const Blobs blobs = makeBlobs(h, "q1");
  // The quotes and the line break in the upload id have to be escaped on the way to the page. The
  // progress check at the end looks for exactly this string in the events.
  const auto reply = h.request(stage1Request(service.apiUrl(), blobs, "up-\"1\"\n"), 30000);
  ASSERT_TRUE(reply) << service.output();
  ASSERT_EQ((*reply)["ok"], true) << reply->dump();
  const std::int64_t photoId = (*reply)["photo_id"];
  EXPECT_EQ((*reply)["id"], photoId);
  // Counts the whole request body, framing and text fields included, not just the two images.
  EXPECT_EQ((*reply)["uploadedBytes"], stage1BodySize(blobs));

  const fs::path stored = service.dataDir() / kSlug / std::to_string(photoId);
  EXPECT_EQ(readBytes(stored / "preview.jpg"), blobs.previewBytes);
  EXPECT_EQ(readBytes(stored / "slide.jpg"), blobs.slideBytes);
  const json fields = readJson(stored / "fields.json");
  // Compares the complete object, so an extra form field fails the test just as a missing or
  // altered one does.
  EXPECT_EQ(fields["fields"], json({{"event_slug", kSlug},
                                    {"source_type", "photographer"},
                                    {"preview_only", "1"},
                                    {"machine_id", kMachine},
                                    {"local_filename", kLocalFilename},
                                    {"faces_json", kFacesJson}}));
  // The machine id travels twice, as a form field and in a request header.
  EXPECT_EQ(fields["machine_header"], kMachine);
  // The part carries the fixed name "prev.jpg", not the local "q1_prev.jpg".
  EXPECT_EQ(fields["files"]["preview"],
            json({{"filename", "prev.jpg"}, {"content_type", "image/jpeg"}, {"size", blobs.previewBytes.size()}}));
  EXPECT_EQ(fields["files"]["slide"],
            json({{"filename", "slide.jpg"}, {"content_type", "image/jpeg"}, {"size", blobs.slideBytes.size()}}));
  EXPECT_TRUE(blobs.bothGone());
  expectProgressBeforeReply(h, "up-\"1\"\n", reqIdOfLastRequest(h), stage1BodySize(blobs));
}

TEST(PreviewUpload, EveryFailureRowAnswersAndKeepsTheBlobs) {
  GuiHarness h;
  qv::test::UploadServiceProcess service;
  const std::string unreachable = unreachableApiUrl();
  // One way for the upload to fail, with the complete reply it should produce. Where the service
  // answers with readable text that does not confirm the upload, that text becomes "error"
  // unchanged, even when it is empty.
  struct Row {
    const char* what;
    std::string apiUrl;
    json expected;  // null: checked below
  };
  // Success needs a boolean true, so {"ok":"true"} counts as a failure. An answer that is not
  // UTF-8 is replaced by a fixed message. An address without scheme and host gets the missing-blob
  // reply although both files exist, and not the offline one.
  const Row rows[] = {
      {"html", service.apiUrl("html"), nullptr},
      {"ok false", service.apiUrl("okfalse"), {{"ok", false}, {"error", R"({"ok":false,"error":"Sunucu reddetti"})"}}},
      {"ok as a string", service.apiUrl("okstring"), {{"ok", false}, {"error", R"({"ok":"true"})"}}},
      {"not json", service.apiUrl("nonjson"), {{"ok", false}, {"error", "not json"}}},
      {"empty body", service.apiUrl("empty"), {{"ok", false}, {"error", ""}}},
      {"not UTF-8", service.apiUrl("badutf8"), {{"ok", false}, {"error", "Sunucu hatası"}}},
      {"service refuses",
       service.baseUrl() + "/",
       {{"ok", false}, {"error", R"({"ok":false,"error":"Bilinmeyen işlem"})"}}},
      {"unreachable", unreachable, nullptr},
      {"connection dropped mid-body", service.apiUrl("drop"), nullptr},
      {"no usable URL", "api.php", {{"ok", false}, {"missingBlob", true}, {"error", "Önbellek dosyası okunamadı"}}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own pair, f0 to f9, so files deleted by mistake in one row cannot disturb
    // the next.
    const Blobs blobs = makeBlobs(h, "f" + std::to_string(n++));
    const auto reply = h.request(stage1Request(row.apiUrl, blobs, std::string("id-") + row.what), 40000);
    ASSERT_TRUE(reply);
    if (!row.expected.is_null()) {
      EXPECT_EQ(*reply, row.expected);
    } else if (std::string(row.what) == "html") {
      EXPECT_EQ((*reply)["ok"], false);
      const std::string error = (*reply)["error"];
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(error.rfind("<!DOCTYPE html>\n<html>", 0), 0u) << error;
      EXPECT_NE(error.find("<h1>Site bakımda</h1>"), std::string::npos);
      // Two members are "ok" and "error", so an answer from the service, even an HTML page, is not
      // marked offline.
      EXPECT_EQ(reply->size(), 2u);
    } else {
      EXPECT_EQ((*reply)["ok"], false);
      EXPECT_EQ((*reply)["offline"], true);
      EXPECT_FALSE((*reply)["error"].get<std::string>().empty());
      // Exactly "ok", "offline" and "error": a connection failure must not also carry
      // "missingBlob".
      EXPECT_EQ(reply->size(), 3u) << reply->dump();
    }
    // The files are the only source for another try, so none of these failures may delete them.
    EXPECT_TRUE(blobs.bothPresent());
  }

  // A blob that is missing, and parameters that are missing or of the wrong type.
  const Blobs blobs = makeBlobs(h, "m");
  json missingBlob = stage1Request(service.apiUrl(), blobs);
  // Only the preview is missing while the slide still exists, so a single absent file is enough
  // for this reply.
  missingBlob["previewFile"] = (h.storageRoot() / "queue_blobs" / "nothere_prev.jpg").string();
  EXPECT_EQ(h.request(missingBlob),
            json({{"ok", false}, {"missingBlob", true}, {"error", "Önbellek dosyası okunamadı"}}));
  for (const char* key :
       {"apiUrl", "eventSlug", "machineId", "previewFile", "slideFile", "facesJson", "localFilename"}) {
    SCOPED_TRACE(key);
    json request = stage1Request(service.apiUrl(), blobs);
    // The request is built anew for each key, so exactly one parameter is wrong at a time. The key
    // is first absent and then a number, and both must give the same reply.
    request.erase(key);
    EXPECT_EQ(h.request(request), json({{"ok", false}, {"error", "Parametre eksik"}}));
    request[key] = 12;
    EXPECT_EQ(h.request(request), json({{"ok", false}, {"error", "Parametre eksik"}}));
  }
  EXPECT_TRUE(blobs.bothPresent());
}

TEST(PreviewUpload, ServiceAnswersThatConfirmAndPathsOutsideTheBlobFolder) {
  GuiHarness h;
  qv::test::UploadServiceProcess service;

  // Status 500 with a confirming JSON body counts as success.
  const Blobs first = makeBlobs(h, "s1");
  // Shows that the JSON body decides about success here, not the HTTP status, and that the blobs
  // are deleted as after any confirmed upload.
  const auto confirmed = h.request(stage1Request(service.apiUrl("status500ok"), first), 30000);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["ok"], true);
  EXPECT_TRUE(first.bothGone());

  // The service's own uploadedBytes is replaced by the request body's length.
  const Blobs second = makeBlobs(h, "s2", 1000, 2000);
  const auto replaced = h.request(stage1Request(service.apiUrl("serverbytes"), second), 30000);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["ok"], true);
  EXPECT_EQ((*replaced)["uploadedBytes"], stage1BodySize(second));

  // A preview outside "queue_blobs" (here reached through "queue_blobs/..") is sent and left in
  // place; the slide inside the folder is deleted.
  Blobs third = makeBlobs(h, "s3", 5000, 6000);
  const fs::path outside = h.storageRoot() / "elsewhere_prev.jpg";
  fs::rename(third.preview, outside);
  // As text this path still starts with "queue_blobs", so a plain prefix comparison would take it
  // for a file inside the folder. The file survives only if ".." is taken into account before the
  // decision to delete.
  third.preview = h.storageRoot() / "queue_blobs" / ".." / "elsewhere_prev.jpg";
  const auto mixed = h.request(stage1Request(service.apiUrl(), third), 30000);
  ASSERT_TRUE(mixed);
  ASSERT_EQ((*mixed)["ok"], true);
  EXPECT_EQ(readBytes(service.dataDir() / kSlug / std::to_string((*mixed)["photo_id"].get<int>()) / "preview.jpg"),
            third.previewBytes);
  EXPECT_EQ(readBytes(outside), third.previewBytes);
  EXPECT_FALSE(fs::exists(third.slide));

  // Without an upload id no progress event is sent.
  EXPECT_TRUE(h.events("__qvUploadProgress").empty());
}

TEST(OriginalUpload, NamesAndTypesByExtensionAndLeavesTheFile) {
  GuiHarness h;
  qv::test::UploadServiceProcess service;
  const Blobs blobs = makeBlobs(h, "o1", 1000, 1000);
  // The originals below need the id of a photo that the service already knows, so a small preview
  // upload comes first.
  const auto photo = h.request(stage1Request(service.apiUrl(), blobs), 30000);
  ASSERT_TRUE(photo);
  ASSERT_EQ((*photo)["ok"], true) << photo->dump();
  const std::int64_t photoId = (*photo)["photo_id"];
  const fs::path stored = service.dataDir() / kSlug / std::to_string(photoId);

  // Local name, the name and type sent in the multipart part, and the name the service stores it
  // under.
  struct Row {
    std::string file;
    std::string fileName;
    std::string contentType;
    std::string storedAs;
  };
  // The extension is sent in lower case, and a file without one is treated as a JPEG. HEIC keeps
  // its extension in the name but is sent as image/jpeg.
  const Row rows[] = {{"kapak.PNG", "orig.png", "image/png", "original.png"},
                      {"kapak.WebP", "orig.webp", "image/webp", "original.webp"},
                      {"IMG_0042.JPG", "orig.jpg", "image/jpeg", "original.jpg"},
                      {"uzantisiz", "orig.jpg", "image/jpeg", "original.jpg"},
                      {"telefon.heic", "orig.heic", "image/jpeg", "original.heic"}};
  unsigned seed = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path local = h.home() / "Çekim Klasörü" / row.file;
    // Size and content both change with the seed. This matters for "IMG_0042.JPG" and "uzantisiz",
    // which are both stored as "original.jpg": with 2,097,254 and 2,097,255 bytes, a leftover of
    // the first cannot pass for the second.
    const std::string bytes = randomBytes(2 * 1024 * 1024 + seed, seed);
    ++seed;
    writeBytes(local, bytes);
    const std::string uploadId = "orig-" + row.file;
    const auto reply = h.request(originalRequest(service.apiUrl(), photoId, local, uploadId), 30000);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_EQ((*reply)["photo_id"], photoId);
    const std::string photoIdText = std::to_string(photoId);
    // An original has just three text fields and one file part. The type's length is passed
    // explicitly because it varies: "image/png" has 9 bytes, "image/jpeg" and "image/webp" have
    // 10.
    const std::size_t bodyLength =
        qv::upload::fieldPartSize(10, std::string(kSlug).size()) + qv::upload::fieldPartSize(8, photoIdText.size()) +
        qv::upload::fieldPartSize(10, std::string(kMachine).size()) +
        qv::upload::filePartSize(8, row.fileName.size(), bytes.size(), row.contentType.size()) +
        qv::upload::kClosingDelimiterSize;
    EXPECT_EQ((*reply)["uploadedBytes"], bodyLength);
    EXPECT_EQ(readBytes(stored / row.storedAs), bytes);
    const json fields = readJson(stored / "original_fields.json");
    EXPECT_EQ(fields["files"]["original"]["filename"], row.fileName);
    EXPECT_EQ(fields["files"]["original"]["content_type"], row.contentType);
    // The number in the request reaches the service as decimal text.
    EXPECT_EQ(fields["fields"]["photo_id"], photoIdText);
    EXPECT_EQ(readBytes(local), bytes);  // only read, never moved
    expectProgressBeforeReply(h, uploadId, reqIdOfLastRequest(h), static_cast<std::int64_t>(bodyLength));
  }
}

TEST(OriginalUpload, EveryFailureRowAnswers) {
  GuiHarness h;
  qv::test::UploadServiceProcess service;
  const std::string unreachable = unreachableApiUrl();
  const fs::path local = h.home() / "foto.png";
  writeBytes(local, randomBytes(400000, 9));
  // Unlike a preview upload, this command does not pass on the service's text: each answer that
  // does not confirm the upload gives this one reply.
  const json unconfirmed = {{"ok", false}, {"error", "Yükleme doğrulanamadı"}};
  struct Row {
    const char* what;
    std::string apiUrl;
    std::int64_t photoId;
  };
  const Row rows[] = {{"unknown photo", service.apiUrl(), 999999}, {"html", service.apiUrl("html"), 1},
                      {"ok false", service.apiUrl("okfalse"), 1},  {"ok as a string", service.apiUrl("okstring"), 1},
                      {"not json", service.apiUrl("nonjson"), 1},  {"empty body", service.apiUrl("empty"), 1},
                      {"not UTF-8", service.apiUrl("badutf8"), 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(h.request(originalRequest(row.apiUrl, row.photoId, local), 30000), unconfirmed);
  }
  // In these two cases no complete answer arrives, so the reply is marked offline instead of
  // unconfirmed.
  for (const std::string& url : {unreachable, service.apiUrl("drop")}) {
    SCOPED_TRACE(url);
    const auto reply = h.request(originalRequest(url, 1, local), 30000);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_EQ((*reply)["offline"], true);
    EXPECT_FALSE((*reply)["error"].get<std::string>().empty());
  }

  const std::string missing = (h.home() / "yok" / "foto.jpg").string();
  EXPECT_EQ(h.request(originalRequest(service.apiUrl(), 1, missing)),
            json({{"ok", false}, {"error", "Yerel orijinal dosya diskte bulunamadı: " + missing}}));
  // The home directory exists but is not a file, and it gets the same reply as a missing path.
  EXPECT_EQ(h.request(originalRequest(service.apiUrl(), 1, h.home())),
            json({{"ok", false}, {"error", "Yerel orijinal dosya diskte bulunamadı: " + h.home().string()}}));
  // An unusable address gives the missing-file reply too, with the local path in it, although that
  // file exists.
  EXPECT_EQ(h.request(originalRequest("no url", 1, local)),
            json({{"ok", false}, {"error", "Yerel orijinal dosya diskte bulunamadı: " + local.string()}}));

  const json missingParameter = {{"ok", false}, {"error", "Eksik parametre"}};
  json textId = originalRequest(service.apiUrl(), 1, local);
  // Only an integer is accepted as photoId: digits in a string and a fraction both count as a
  // missing parameter.
  textId["photoId"] = "42";
  EXPECT_EQ(h.request(textId), missingParameter);
  textId["photoId"] = 4.5;
  EXPECT_EQ(h.request(textId), missingParameter);
  for (const char* key : {"apiUrl", "eventSlug", "machineId", "photoId", "localPath"}) {
    SCOPED_TRACE(key);
    json request = originalRequest(service.apiUrl(), 1, local);
    request.erase(key);
    EXPECT_EQ(h.request(request), missingParameter);
  }
  EXPECT_TRUE(fs::exists(local));
}

TEST(Uploads, ManyAtOnceEachGetTheirOwnReplyAndEvents) {
  GuiHarness h;
  qv::test::UploadServiceProcess service;
  const Blobs seedPhoto = makeBlobs(h, "p0", 100, 100);
  const auto photo = h.request(stage1Request(service.apiUrl(), seedPhoto), 30000);
  ASSERT_TRUE(photo && (*photo)["ok"] == true);
  const std::int64_t photoId = (*photo)["photo_id"];

  // Keep this at 10 or below. The index is one digit of the file name, and stage1BodySize() counts
  // the length of kLocalFilename; at index 10 the name would be one byte longer and the expected
  // size one too small.
  constexpr int kPreviews = 8;
  constexpr int kOriginals = 4;
  std::vector<Blobs> blobs;
  for (int i = 0; i < kPreviews; ++i) {
    // Each photo has its own sizes, for example 203,000 and 603,000 bytes for index 3, so progress
    // totals that end up at the wrong upload are noticed.
    blobs.push_back(makeBlobs(h, "par" + std::to_string(i), 200000 + 1000 * i, 600000 + 1000 * i));
    // The same text serves as upload id and as request id, so the events and the reply of one
    // upload can be looked up with a single string.
    json request = stage1Request(service.apiUrl(), blobs.back(), "pv" + std::to_string(i));
    request["reqId"] = "pv" + std::to_string(i);
    // Eight different photos (the service keeps one id per file name), names as long as the usual one.
    request["localFilename"] = "IMG_004" + std::to_string(i) + " Düğün.JPG";
    // Does not wait for an answer. All twelve uploads are handed over before the first reply is
    // collected below.
    h.post(request);
  }
  for (int i = 0; i < kOriginals; ++i) {
    const fs::path local = h.home() / ("o" + std::to_string(i) + ".png");
    writeBytes(local, randomBytes(1500000 + i, 50 + i));
    // All four originals go to the same photo with the same extension, so which one remains stored
    // depends on timing. The checks below therefore cover replies and events, not the stored
    // bytes.
    json request = originalRequest(service.apiUrl(), photoId, local, "or" + std::to_string(i));
    request["reqId"] = "or" + std::to_string(i);
    h.post(request);
  }
  std::set<std::int64_t> photoIds;
  for (int i = 0; i < kPreviews; ++i) {
    const std::string id = "pv" + std::to_string(i);
    SCOPED_TRACE(id);
    const auto reply = h.waitReply(id, 60000);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ok"], true) << reply->dump();
    photoIds.insert((*reply)["photo_id"].get<std::int64_t>());
    const fs::path stored = service.dataDir() / kSlug / std::to_string((*reply)["photo_id"].get<std::int64_t>());
    EXPECT_EQ(readBytes(stored / "preview.jpg"), blobs[i].previewBytes);
    EXPECT_EQ(readBytes(stored / "slide.jpg"), blobs[i].slideBytes);
    EXPECT_TRUE(blobs[i].bothGone());
    expectProgressBeforeReply(h, id, id, static_cast<std::int64_t>(stage1BodySize(blobs[i])));
  }
  // A set drops duplicates, so eight entries prove that no two previews were given the same photo
  // id.
  EXPECT_EQ(photoIds.size(), static_cast<std::size_t>(kPreviews));
  for (int i = 0; i < kOriginals; ++i) {
    const std::string id = "or" + std::to_string(i);
    SCOPED_TRACE(id);
    const auto reply = h.waitReply(id, 60000);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ok"], true) << reply->dump();
    // The length comes from the reply here, so this checks that events and reply agree rather than
    // computing the size separately.
    expectProgressBeforeReply(h, id, id, (*reply)["uploadedBytes"].get<std::int64_t>());
  }
  // Looks up each logged reply by its id, the first photo's included, so an upload answered twice
  // is caught.
  for (const json& entry : h.log()) {
    if (entry["kind"] == "reply") {
      EXPECT_EQ(h.replies(entry["reqId"]).size(), 1u) << entry["reqId"];
    }
  }
}

// Both upload commands with the event's station key ("serviceKey"), against the reference service that
// created the event with keys: the right key publishes; a wrong one, or none, is the service's refusal,
// a failed upload with the service's text (never "offline"), and the photo's blobs stay for another try.
TEST(StationKey, BothUploadsCarryItAndARefusalIsAFailureNotOffline) {
  GuiHarness h;
  const fs::path data = h.home() / "service-data";
  // The event and its keys are created in the data directory before the service starts on that
  // same directory.
  const qv::test::CreatedEvent event = qv::test::createEvent(data, kSlug);
  qv::test::UploadServiceProcess service(data);
  const std::string refusal = R"({"ok":false,"error":"Yetkisiz istasyon: servis anahtarını kontrol edin"})";
  const fs::path local = h.home() / "foto.jpg";
  writeBytes(local, randomBytes(200000, 21));

  // An empty key means that "serviceKey" is left out. The second has the right length but wrong
  // content: "abc" would become "bcx". The third is a genuine token of the same event that does
  // not grant uploads.
  for (const std::string& key : {std::string(), event.stationKey.substr(1) + "x", event.guestToken}) {
    SCOPED_TRACE("key: " + key);
    const Blobs blobs = makeBlobs(h, "k1", 1000, 2000);
    json stage1 = stage1Request(service.apiUrl(), blobs);
    if (!key.empty()) stage1["serviceKey"] = key;
    EXPECT_EQ(h.request(stage1, 30000), json({{"ok", false}, {"error", refusal}}));
    EXPECT_TRUE(blobs.bothPresent());
    json original = originalRequest(service.apiUrl(), 1, local);
    if (!key.empty()) original["serviceKey"] = key;
    EXPECT_EQ(h.request(original, 30000), json({{"ok", false}, {"error", "Yükleme doğrulanamadı"}}));
  }
  // Has to stay ahead of the accepted upload below, which creates this directory. Until then its
  // absence shows that the refused requests stored nothing.
  EXPECT_FALSE(fs::exists(data / kSlug));

  const Blobs blobs = makeBlobs(h, "k2", 1000, 2000);
  json stage1 = stage1Request(service.apiUrl(), blobs);
  stage1["serviceKey"] = event.stationKey;
  const auto published = h.request(stage1, 30000);
  ASSERT_TRUE(published);
  ASSERT_EQ((*published)["ok"], true) << published->dump();
  EXPECT_TRUE(blobs.bothGone());
  json original = originalRequest(service.apiUrl(), (*published)["photo_id"], local);
  original["serviceKey"] = event.stationKey;
  const auto sent = h.request(original, 30000);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["ok"], true) << sent->dump();
  EXPECT_EQ(readBytes(data / kSlug / std::to_string((*published)["photo_id"].get<std::int64_t>()) / "original.jpg"),
            readBytes(local));

  // Neither a logged reply or event nor the service's own output may contain the station key.
  for (const json& entry : h.log()) EXPECT_EQ(entry.dump().find(event.stationKey), std::string::npos);
  EXPECT_EQ(service.output().find(event.stationKey), std::string::npos);
}

// "fetchGuestLink" over the real bridge and HTTP: the reference service gives the guest token to the
// event's own station key only; a service that has no such action (here a small loopback server that
// answers, as a web service meeting only the upload contract does, "Bilinmeyen işlem" to everything)
// and a refused key give the same reply, on which the page keeps today's address; a service that
// cannot be reached is "offline", to be asked again.
TEST(StationKey, FetchGuestLinkFromTheServiceOrNone) {
  GuiHarness h;
  const fs::path data = h.home() / "service-data";
  const qv::test::CreatedEvent event = qv::test::createEvent(data, kSlug);
  qv::test::UploadServiceProcess service(data);

  httplib::Server plain;
  plain.set_keep_alive_max_count(1);  // no connection left open for stop() to wait on
  // Written on the server's thread by the handler before it answers, and read by the test only
  // after the reply to that request has come back.
  std::string plainAuthorization;
  plain.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    plainAuthorization = req.get_header_value("Authorization");
    res.set_content(R"({"ok":false,"error":"Bilinmeyen işlem"})", "application/json; charset=utf-8");
  });
  // Binding first makes the port known before any request. listen_after_bind() blocks until
  // stop(), so it runs on a thread of its own.
  const int plainPort = plain.bind_to_any_port("127.0.0.1");
  ASSERT_GT(plainPort, 0);
  std::thread serving([&] { plain.listen_after_bind(); });

  const auto ask = [&](const std::string& apiUrl, const std::string& slug, const std::string& key) {
    return h.request({{"cmd", "fetchGuestLink"}, {"apiUrl", apiUrl}, {"eventSlug", slug}, {"serviceKey", key}}, 30000);
  };
  // Refused key, foreign event and unsupported action share this reply, which has no "offline"
  // member.
  const json none = {{"ok", false}, {"error", "Misafir bağlantısı alınamadı"}};
  EXPECT_EQ(ask(service.apiUrl(), kSlug, event.stationKey), json({{"ok", true}, {"guestToken", event.guestToken}}));
  EXPECT_EQ(ask(service.apiUrl(), kSlug, event.stationKey + "x"), none);
  EXPECT_EQ(ask(service.apiUrl(), kSlug, event.guestToken), none);
  // The key is genuine but belongs to another event, so it must not open this one.
  EXPECT_EQ(ask(service.apiUrl(), "baska-etkinlik", event.stationKey), none);
  EXPECT_EQ(ask(service.apiUrl(), kSlug, "iki kelime"), none);  // a key no header can carry is not sent
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainPort) + "/api.php";
  EXPECT_EQ(ask(plainUrl, kSlug, event.stationKey), none);
  // Shows that the request really reached the plain server with the key as a bearer token, so the
  // reply above comes from its answer and not from a failure before sending.
  EXPECT_EQ(plainAuthorization, "Bearer " + event.stationKey);
  const auto gone = ask(unreachableApiUrl(), kSlug, event.stationKey);
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["ok"], false);
  EXPECT_EQ((*gone)["offline"], true);
  // An empty key counts as missing input and has its own message, distinct from a refusal.
  EXPECT_EQ(ask(service.apiUrl(), kSlug, ""), json({{"ok", false}, {"error", "Eksik veri"}}));

  // stop() has to come before join(), because the thread ends only when listen_after_bind()
  // returns.
  plain.stop();
  serving.join();
  for (const json& entry : h.log()) EXPECT_EQ(entry.dump().find(event.stationKey), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
