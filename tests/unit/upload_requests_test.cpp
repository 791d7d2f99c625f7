/*
 * Checks the multipart requests built for preview and original photo uploads. The fixture writes
 * known bytes into a temporary folder, a prepare function turns a parameter struct into a URL and
 * body, and the test rebuilds the expected body by hand around the boundary the prepared one
 * chose. Previews are compared straight from memory, while originals go through wholeBody(), which
 * joins the in-memory start with what the streamed file yields. A last check hands the bytes to
 * Python's parser, so the format is also judged by code that shares nothing with the builder.
 */
#include "upload/upload_requests.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <glib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::upload::MultipartBody;

// The same seed gives the same bytes on every run, since the standard fixes the output of
// std::mt19937. From six bytes up, the start is overwritten with CR, LF, two dashes, NUL and a
// quote, the characters that could upset multipart framing or C string handling. The explicit
// length 6 keeps the NUL from ending the literal early.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  // Make sure the awkward bytes are there whatever the seed gives.
  if (size >= 6) bytes.replace(0, 6, std::string("\r\n--\0\"", 6));
  return bytes;
}

// The bytes the request sends: the body in memory, then a streamed file's bytes and tail.
std::string wholeBody(const qv::upload::PreparedUpload& prepared) {
  std::string bytes(prepared.body.bytes());
  if (!prepared.file) return bytes;
  char buffer[7000];  // an odd size: pieces end inside the file and across into the tail
  // Offsets count from the first file byte and run on into the tail. With a 33333-byte file the
  // fifth read starts at 28000 and holds 5333 file bytes followed by tail bytes. A failed read
  // ends the loop just as the end does, so it shows up as a body that is too short.
  for (std::uint64_t offset = 0;;) {
    const long long got = prepared.file->readAt(offset, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return bytes;
}

class UploadRequests : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so nothing is written relative to an
  // empty path.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Each call rewrites both files with the same bytes and returns a full set of valid values, so a
  // test can break one field and call it again to start over. The text values carry non-ASCII
  // letters, quotes and a line break, which must reach the body unchanged.
  qv::upload::PreviewUploadParameters preview() {
    return {"http://127.0.0.1:8/api.php",
            "düğün-2026",
            "MACHINE-\"1\"",
            write("q1_prev.jpg", randomBytes(70000, 1)),
            write("q1_slide.jpg", randomBytes(150000, 2)),
            "[{\"box\":[1,2,3,4],\"ad\":\"Çağla\"}]\r\nikinci satır",
            "IMG_0042.JPG",
            "up-1",
            ""};
  }

  // Must stay declared before dir_, which is bound to this object's path while the fixture is
  // constructed.
  qv::testing::TempFolder temp_;
  const fs::path& dir_ = temp_.path();
};

// Reads through stream buffer iterators, which skip no whitespace, so binary content comes back
// unchanged.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(UploadRequests, PreviewBodyHasTheSixFieldsAndTwoFilesInOrder) {
  const auto p = preview();
  const auto prepared = qv::upload::preparePreviewUpload(p);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->url, "http://127.0.0.1:8/api.php?action=upload_photo");

  // Taking over the prepared body's boundary makes the two bodies comparable byte for byte,
  // including the order of the parts.
  MultipartBody expected(prepared->body.boundary());
  expected.appendField("event_slug", p.eventSlug);
  expected.appendField("source_type", "photographer");
  expected.appendField("preview_only", "1");
  expected.appendField("machine_id", p.machineId);
  expected.appendField("local_filename", p.localFilename);
  expected.appendField("faces_json", p.facesJson);
  // The part carries the fixed name prev.jpg although the file on disk is q1_prev.jpg, so the
  // local name must not leak into this header.
  expected.appendFile("preview", "prev.jpg", fileBytes(p.previewFile));
  expected.appendFile("slide", "slide.jpg", fileBytes(p.slideFile));
  expected.appendClosingDelimiter();
  EXPECT_EQ(prepared->body.bytes(), expected.bytes());

  // The size helpers take lengths, not text: "preview" is 7 bytes, "prev.jpg" 8 and the file
  // 70000; "slide" is 5, "slide.jpg" 9 and the file 150000. A renamed part needs new numbers here.
  std::size_t sum = qv::upload::kClosingDelimiterSize + qv::upload::filePartSize(7, 8, 70000) +
                    qv::upload::filePartSize(5, 9, 150000);
  // The first entry spells out its pair type because the list's element type is deduced from it;
  // the other braces convert to it. Lengths are bytes, not letters: the event slug has 10
  // characters but takes 13 bytes in UTF-8.
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"event_slug", p.eventSlug},
                                    {"source_type", "photographer"},
                                    {"preview_only", "1"},
                                    {"machine_id", p.machineId},
                                    {"local_filename", p.localFilename},
                                    {"faces_json", p.facesJson}}) {
    sum += qv::upload::fieldPartSize(name.size(), value.size());
  }
  EXPECT_EQ(prepared->body.size(), sum);
}

// One input is broken at a time and the rest restored by preview(), so each refusal can be pinned
// on that input.
TEST_F(UploadRequests, PreviewWithoutItsFilesOrAUsableUrlIsNotPrepared) {
  auto p = preview();
  p.previewFile = (dir_ / "missing_prev.jpg").string();
  EXPECT_FALSE(qv::upload::preparePreviewUpload(p));
  p = preview();
  p.slideFile = dir_.string();  // a folder cannot be read
  EXPECT_FALSE(qv::upload::preparePreviewUpload(p));
  p = preview();
  p.apiUrl = "not a url";
  EXPECT_FALSE(qv::upload::preparePreviewUpload(p));
}

// The extension is lowercased for the sent name, and a file without one becomes orig.jpg. The type
// follows the extension for PNG and WebP; the other cases, raw formats and HEIC included, go out
// as image/jpeg.
TEST_F(UploadRequests, OriginalBodyNamesAndTypesTheFileByItsExtension) {
  const std::string data = randomBytes(33333, 3);
  struct Case {
    std::string file;
    std::string fileName;
    std::string contentType;
  };
  for (const Case& c : {Case{"A.PNG", "orig.png", "image/png"}, Case{"b.WebP", "orig.webp", "image/webp"},
                        Case{"c.JPG", "orig.jpg", "image/jpeg"}, Case{"noext", "orig.jpg", "image/jpeg"},
                        Case{"d.heic", "orig.heic", "image/jpeg"}, Case{"IMG_0001.CR3", "orig.cr3", "image/jpeg"},
                        Case{"DSC_0001.NEF", "orig.nef", "image/jpeg"}}) {
    SCOPED_TRACE(c.file);
    const qv::upload::OriginalUploadParameters p{"http://localhost:1/a.php", "ev", "M", 42,
                                                 write(c.file, data),        "",   ""};
    const auto prepared = qv::upload::prepareOriginalUpload(p);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->url, "http://localhost:1/a.php?action=upload_highres_original");
    MultipartBody expected(prepared->body.boundary());
    expected.appendField("event_slug", "ev");
    expected.appendField("photo_id", "42");
    expected.appendField("machine_id", "M");
    expected.appendFile("original", c.fileName, data, c.contentType);
    expected.appendClosingDelimiter();
    EXPECT_EQ(wholeBody(*prepared), expected.bytes());
    // length() has to count the start in memory, the file and the tail together, since that is
    // what wholeBody() collects.
    EXPECT_EQ(prepared->length(), expected.size());
    // Only the fields and the part's header are in memory: the file is read as it is sent.
    ASSERT_TRUE(prepared->file);
    // The 33333 data bytes could not fit under this limit, so passing it shows that the file was
    // not loaded into the body.
    EXPECT_LT(prepared->body.size(), 1024u);
    EXPECT_EQ(prepared->file->size(), data.size());
    EXPECT_TRUE(fs::exists(p.localPath));
  }
}

// The original is sent as it was when the upload was prepared: a file cut short meanwhile fails the
// read (the body would no longer match its length), one that grew sends the bytes it had.
TEST_F(UploadRequests, OriginalCutShortWhileSentFailsItsRead) {
  const std::string data = randomBytes(50000, 5);
  const qv::upload::OriginalUploadParameters p{"http://localhost:1/a.php", "ev", "M", 7, write("f.dng", data), "", ""};
  const auto prepared = qv::upload::prepareOriginalUpload(p);
  ASSERT_TRUE(prepared);
  std::ofstream(p.localPath, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(wholeBody(*prepared).size(), prepared->length()) << "grown: the bytes it had";
  // The file now holds 20000 bytes while the upload still counts on 50000. A read of 4096 at 10000
  // ends at 14096 and succeeds; one at 30000 lies inside the promised size but past the real end.
  fs::resize_file(p.localPath, 20000);
  char buffer[4096];
  EXPECT_EQ(prepared->file->readAt(10000, buffer, sizeof buffer), 4096);
  // Cleared first so that the EIO checked below must come from this read and not from an earlier
  // call.
  errno = 0;
  EXPECT_EQ(prepared->file->readAt(30000, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
}

TEST_F(UploadRequests, OriginalThatIsMissingOrAFolderIsNotPrepared) {
  qv::upload::OriginalUploadParameters p{"http://localhost:1/a.php", "ev", "M", 1, (dir_ / "yok.jpg").string(), "", ""};
  EXPECT_FALSE(qv::upload::prepareOriginalUpload(p));
  p.localPath = dir_.string();
  EXPECT_FALSE(qv::upload::prepareOriginalUpload(p));
  // From here the file is readable, which leaves the URL as the one reason to refuse.
  p.localPath = write("e.jpg", "x");
  p.apiUrl = "://";
  EXPECT_FALSE(qv::upload::prepareOriginalUpload(p));
}

TEST_F(UploadRequests, EmptyFilesGiveEmptyFileParts) {
  auto p = preview();
  p.previewFile = write("empty_prev.jpg", "");
  const auto prepared = qv::upload::preparePreviewUpload(p);
  ASSERT_TRUE(prepared);
  // The first CRLF pair ends the headers with an empty line, and the next CRLF already belongs to
  // the delimiter, so the match proves that no byte lies between them.
  const std::string marker =
      "filename=\"prev.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n\r\n--" + prepared->body.boundary();
  EXPECT_NE(prepared->body.bytes().find(marker), std::string_view::npos);
}

// A second, independent reader of the bytes on the wire: Python's standard e-mail parser.
json readWithPython(const fs::path& dir, const qv::upload::PreparedUpload& prepared) {
  // The parser expects a whole message, so the script puts MIME headers with the request's own
  // content type before the body. Payloads return as hex because JSON strings cannot carry
  // arbitrary bytes.
  const char* script = R"PY(
import sys, json, email.parser, email.policy
body = open(sys.argv[1], 'rb').read()
head = b'MIME-Version: 1.0\r\nContent-Type: ' + sys.argv[2].encode() + b'\r\n\r\n'
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
parts = []
for part in msg.iter_parts():
    parts.append({'name': part.get_param('name', header='content-disposition'),
                  'filename': part.get_filename(),
                  'type': part.get_content_type() if 'content-type' in part else None,
                  'hex': part.get_payload(decode=True).hex()})
print(json.dumps({'multipart': msg.is_multipart(), 'preamble': msg.preamble, 'epilogue': msg.epilogue,
                  'defects': [type(d).__name__ for d in msg.defects], 'parts': parts}))
)PY";
  // The body travels through a file because a command-line argument would end at its first NUL
  // byte.
  const fs::path bodyPath = dir / "captured_body";
  std::ofstream(bodyPath, std::ios::binary) << wholeBody(prepared);
  gchar* python = g_find_program_in_path("python3");
  // A null result means there is no interpreter and lets the caller skip; a failed run gives an
  // object with the key "failed" instead, which the caller treats as an error.
  if (!python) return json();
  const std::string contentType = prepared.body.contentTypeHeader();
  const char* argv[] = {python, "-c", script, bodyPath.c_str(), contentType.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                    nullptr, &out, nullptr, &status, nullptr);
  g_free(python);
  // A script that raises an exception exits with a non-zero status and so lands in the failed
  // branch. The output has to be parsed before it is freed below.
  json result = ran && g_spawn_check_wait_status(status, nullptr) && out ? json::parse(out) : json{{"failed", true}};
  g_free(out);
  return result;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // Iterating as unsigned char keeps bytes from 0x80 up from becoming negative indexes. 0x0D gives
  // "0d", the lowercase form that Python's hex() prints.
  for (const unsigned char c : bytes) {
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}

TEST_F(UploadRequests, PythonsEmailParserReadsEveryFieldAndFileExactly) {
  const auto p = preview();
  const auto prepared = qv::upload::preparePreviewUpload(p);
  ASSERT_TRUE(prepared);
  const json read = readWithPython(dir_, *prepared);
  if (read.is_null()) GTEST_SKIP() << "python3 is not installed";
  ASSERT_FALSE(read.contains("failed")) << "the parser failed";
  EXPECT_TRUE(read["multipart"].get<bool>());
  EXPECT_TRUE(read["defects"].empty()) << read["defects"].dump();
  // A null preamble means the body opens directly with its first boundary line.
  EXPECT_TRUE(read["preamble"].is_null());
  EXPECT_TRUE(read["epilogue"].is_null() || read["epilogue"] == "");
  struct Expected {
    std::string name;
    // Held as JSON so that nullptr equals the None the script reports: a plain field must have
    // neither a file name nor a Content-Type header of its own.
    json filename;
    json type;
    std::string bytes;
  };
  const Expected parts[] = {{"event_slug", nullptr, nullptr, p.eventSlug},
                            {"source_type", nullptr, nullptr, "photographer"},
                            {"preview_only", nullptr, nullptr, "1"},
                            {"machine_id", nullptr, nullptr, p.machineId},
                            {"local_filename", nullptr, nullptr, p.localFilename},
                            {"faces_json", nullptr, nullptr, p.facesJson},
                            {"preview", "prev.jpg", "image/jpeg", fileBytes(p.previewFile)},
                            {"slide", "slide.jpg", "image/jpeg", fileBytes(p.slideFile)}};
  // Fatal on a mismatch, because the loop indexes both lists by the same counter.
  ASSERT_EQ(read["parts"].size(), std::size(parts));
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    SCOPED_TRACE(parts[i].name);
    const json& part = read["parts"][i];
    EXPECT_EQ(part["name"], parts[i].name);
    EXPECT_EQ(part["filename"], parts[i].filename);
    EXPECT_EQ(part["type"], parts[i].type);
    EXPECT_EQ(part["hex"].get<std::string>(), hex(parts[i].bytes));
  }
}

}  // namespace
