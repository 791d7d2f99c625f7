/*
 * Builds multipart/form-data bodies piece by piece and compares them with literal bytes, with size
 * formulas and with each other. A body is given a boundary or makes its own; fields and file parts
 * are appended, and the closing delimiter is a separate last call. File bytes can be passed whole
 * or written into space inside the body between a begin and an end call. Once the buffer is
 * released, the caller owns it and frees it with std::free.
 */
#include "upload/multipart_body.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

namespace {

using qv::upload::MultipartBody;

const std::string kBoundary = "Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

TEST(MultipartBody, ExactBytesOfASmallBody) {
  // The literal below spells out this boundary, and the size formulas count on its length: a
  // prefix of 9 characters and an identifier of 36 make 45.
  ASSERT_EQ(kBoundary.size(), qv::upload::kBoundaryLength);
  MultipartBody body(kBoundary);
  body.appendField("event_slug", "düğün-İzmir");
  body.appendField("faces_json", "[{\"name\":\"a\"}]\r\nline two");
  // An empty value still makes a whole part: headers, blank line, then the CRLF that ends the
  // value.
  body.appendField("local_filename", "");
  body.appendFile("preview", "prev.jpg", "");
  // The explicit length of 7 keeps the zero byte and the CRLF after it; a string built from the
  // bare literal would stop at the zero. The data's own CRLF stays in front of the one that ends
  // the part.
  body.appendFile("original", "orig.png", std::string("\x89PNG\0\r\n", 7), "image/png");
  body.appendClosingDelimiter();

  const std::string expected =
      "--Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
      "Content-Disposition: form-data; name=\"event_slug\"\r\n"
      "\r\n"
      "d\xC3\xBC\xC4\x9F\xC3\xBCn-\xC4\xB0zmir\r\n"
      "--Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
      "Content-Disposition: form-data; name=\"faces_json\"\r\n"
      "\r\n"
      "[{\"name\":\"a\"}]\r\nline two\r\n"
      "--Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
      "Content-Disposition: form-data; name=\"local_filename\"\r\n"
      "\r\n"
      "\r\n"
      "--Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
      "Content-Disposition: form-data; name=\"preview\"; filename=\"prev.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n"
      "\r\n"
      "\r\n"
      "--Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
      "Content-Disposition: form-data; name=\"original\"; filename=\"orig.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "\x89PNG" +
      std::string(1, '\0') +
      "\r\n\r\n"
      "--Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0--\r\n";
  EXPECT_EQ(std::string(body.bytes()), expected);
  EXPECT_EQ(body.contentTypeHeader(), "multipart/form-data; boundary=" + kBoundary);
}

TEST(MultipartBody, NamesAndFileNamesAreCopiedVerbatim) {
  MultipartBody body(kBoundary);
  body.appendFile("a\"b", "x\r\ny\".jpg", "DATA");
  EXPECT_EQ(std::string(body.bytes()),
            "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"a\"b\"; filename=\"x\r\ny\".jpg\"\r\n"
                "Content-Type: image/jpeg\r\n\r\nDATA\r\n");
}

struct SizeCase {
  std::string name;
  std::string valueOrFileName;
  std::size_t dataLength;   // file parts only
  std::string contentType;  // empty: a text field
  std::size_t expected;
};

// A field part costs 94 bytes besides name and value: 49 for the delimiter line, 38 up to the
// opening quote of the name, 3 for the closing quote and CRLF, 2 for the blank line and 2 for the
// final CRLF. A file part costs 123 besides name, file name, type and data; 133 is that with the
// 10 bytes of image/jpeg.
TEST(MultipartBody, SizesFollowTheFormulas) {
  const SizeCase cases[] = {
      {"event_slug", "demo", 0, "", 94 + 10 + 4},
      {"", "", 0, "", 94},
      {"event_slug", "düğün", 0, "", 94 + 10 + 8},  // ü and ğ are two bytes each
      {"faces_json", "[\"a\"]\r\n", 0, "", 94 + 10 + 7},
      {"preview", "prev.jpg", 0, "image/jpeg", 133 + 7 + 8},
      {"slide", "slide.jpg", 123456, "image/jpeg", 133 + 5 + 9 + 123456},
      {"original", "orig.png", 77, "image/png", 123 + 9 + 8 + 8 + 77},
      {"original", "orig.webp", 5, "image/webp", 123 + 10 + 8 + 9 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.valueOrFileName);
    MultipartBody body;
    if (c.contentType.empty()) {
      EXPECT_EQ(qv::upload::fieldPartSize(c.name.size(), c.valueOrFileName.size()), c.expected);
      body.appendField(c.name, c.valueOrFileName);
    } else {
      EXPECT_EQ(qv::upload::filePartSize(c.name.size(), c.valueOrFileName.size(), c.dataLength, c.contentType.size()),
                c.expected);
      body.appendFile(c.name, c.valueOrFileName, std::string(c.dataLength, 'x'), c.contentType);
    }
    EXPECT_EQ(body.size(), c.expected);
  }
  MultipartBody closing;
  closing.appendClosingDelimiter();
  EXPECT_EQ(closing.size(), qv::upload::kClosingDelimiterSize);
  // Two hyphens, the 45-byte boundary, two hyphens and CRLF: 2 + 45 + 2 + 2.
  EXPECT_EQ(qv::upload::kClosingDelimiterSize, 51u);
  EXPECT_EQ(qv::upload::filePartSize(1, 1, 1), 133u + 3);  // image/jpeg is the default type
}

TEST(MultipartBody, EveryBodyGetsAFreshUpperCaseBoundary) {
  const std::regex form("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    MultipartBody body;
    ASSERT_TRUE(std::regex_match(body.boundary(), form)) << body.boundary();
    ASSERT_EQ(body.boundary().size(), qv::upload::kBoundaryLength);
    EXPECT_EQ(body.contentTypeHeader(), "multipart/form-data; boundary=" + body.boundary());
    // A set drops duplicates, so a repeated boundary would leave fewer than 2000 entries.
    seen.insert(body.boundary());
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(MultipartBody, ReleaseHandsOverTheBytes) {
  MultipartBody body(kBoundary);
  body.appendField("a", "b");
  // Copied before the move, so the later comparison does not depend on what the moved-from body
  // still holds.
  const std::string before(body.bytes());
  MultipartBody moved = std::move(body);
  auto released = moved.release();
  ASSERT_NE(released.data, nullptr);
  EXPECT_EQ(std::string(released.data, released.size), before);
  EXPECT_EQ(moved.size(), 0u);
  std::free(released.data);
}

TEST(MultipartBody, InPlaceFilePartEqualsAppendFile) {
  const std::string data(300000, 'q');
  MultipartBody direct(kBoundary);
  direct.appendFile("original", "orig.jpg", data);
  MultipartBody inPlace(kBoundary);
  inPlace.beginFilePart("original", "orig.jpg", "image/jpeg");
  auto space = inPlace.appendUninitialised(data.size() + 100);
  std::copy(data.begin(), data.end(), space.begin());
  // The 100 spare bytes are cut before the part is ended. The other way round, the cut would
  // remove the part's closing CRLF and leave unwritten bytes after the data.
  inPlace.truncate(inPlace.size() - 100);
  inPlace.endFilePart();
  EXPECT_EQ(inPlace.bytes(), direct.bytes());
}

}  // namespace

namespace {

// Large bodies are allocated differently (aligned, huge pages where offered); the bytes, growing
// past the reservation, and release() must not notice.
TEST(MultipartBody, LargeReservedBodyHasTheSameBytesAndIsReleasedWithFree) {
  std::string data(40 * 1024 * 1024 + 7, '\0');
  // Each byte follows from its index, so data displaced by a few bytes while the buffer grows
  // would show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  MultipartBody grown(kBoundary);
  grown.appendField("photo_id", "42");
  grown.appendFile("original", "orig.png", data, "image/png");
  grown.appendClosingDelimiter();

  MultipartBody reserved(kBoundary);
  reserved.reserve(data.size() / 2);  // too small on purpose: the body grows past it
  reserved.appendField("photo_id", "42");
  reserved.appendFile("original", "orig.png", data, "image/png");
  reserved.appendClosingDelimiter();
  ASSERT_EQ(reserved.size(), grown.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 40 MB.
  EXPECT_TRUE(reserved.bytes() == grown.bytes());

  auto released = reserved.release();
  ASSERT_NE(released.data, nullptr);
  EXPECT_EQ(released.size, grown.size());
  EXPECT_EQ(std::memcmp(released.data, grown.bytes().data(), released.size), 0);
  std::free(released.data);
}

}  // namespace
