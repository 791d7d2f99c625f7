// The service's multipart/form-data reader: a station's body read in pieces of any size gives the same
// parts; a malformed one is refused.

#include "multipart_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qv::service::multipartBoundary;
using qv::service::MultipartParser;
using qv::service::PartHead;

// Written as it stands in the Content-Type header; part() and kEnd add the "--" that comes before
// it in a body.
constexpr const char* kBoundary = "Boundary-6F1C2A4E-9B3D";

struct Part {
  std::string name, filename, contentType, content;
  // Compares all four strings, which lets the tests compare whole lists of parts at once.
  bool operator==(const Part&) const = default;
};

// Two separate outcomes: `ok` turns false when the parser refuses a piece, `complete` tells
// whether it reached the end of the body. A body cut short is `ok` but not complete.
struct Result {
  bool ok = false;
  bool complete = false;
  std::vector<Part> parts;
};

// Feeds `body` in pieces of `piece` bytes.
Result parse(const std::string& body, std::size_t piece) {
  Result result;
  MultipartParser parser(
      kBoundary,
      [&](const PartHead& head) {
        result.parts.push_back({head.name, head.filename, head.contentType, ""});
        return true;
      },
      [&](const char* data, std::size_t length) {
        // Content may come in several calls, so it is appended to the newest part. This relies on
        // the head callback having run first: back() needs a part in the list.
        result.parts.back().content.append(data, length);
        return true;
      });
  result.ok = true;
  // Stops at the first refused piece. An empty body feeds nothing and leaves `ok` true.
  for (std::size_t at = 0; at < body.size() && result.ok; at += piece) {
    // The last piece may be shorter: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
    result.ok = parser.feed(body.data() + at, std::min(piece, body.size() - at));
  }
  result.complete = parser.complete();
  return result;
}

// The line break after the content belongs to the next boundary and not to the part, so it must
// not show up in the content read back. An empty `type` leaves the Content-Type line out.
std::string part(const std::string& disposition, const std::string& type, const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: " + disposition + "\r\n" +
         (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" + content + "\r\n";
}

const std::string kEnd = std::string("--") + kBoundary + "--\r\n";

TEST(MultipartParserTest, AStationsBodyGivesTheSamePartsInPiecesOfAnySize) {
  // Content that holds the start of the boundary after a line break, the whole boundary without one, and
  // a lone "--" must pass through whole.
  const std::string awkward =
      std::string("a\r\n--Boundary-6F1C\r\n--\r\nb--") + kBoundary + "x\r\n" + std::string(3, '\0');
  const std::string body = "preamble to skip\r\n" + part("form-data; name=\"event_slug\"", "", "dugun") +
                           part("form-data; name=\"preview\"; filename=\"preview.jpg\"", "image/jpeg", awkward) +
                           part("form-data; name=\"empty\"; filename=\"\"", "", "") +
                           part("form-data; name=\"odd\"; filename=\"orig.j p\"g\"", "text/x-odd; q=1", "z") + kEnd +
                           "epilogue";
  const std::vector<Part> expected = {{"event_slug", "", "", "dugun"},
                                      {"preview", "preview.jpg", "image/jpeg", awkward},
                                      {"empty", "", "", ""},
                                      {"odd", "orig.j p\"g", "text/x-odd; q=1", "z"}};
  // Size 1 breaks the body at each byte. A line break, "--" and the 22-character boundary make 26
  // bytes, so at 25 a delimiter still cannot fit into one piece, while 8192 takes the whole body
  // at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{25},
                            std::size_t{64}, std::size_t{8192}}) {
    SCOPED_TRACE(piece);
    Result result = parse(body, piece);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.parts, expected);
  }
}

TEST(MultipartParserTest, MalformedBodiesAreRefusedAndCutOnesAreIncomplete) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const std::string boundary = std::string("--") + kBoundary;
  // The last two rows are not malformed, only unfinished, so each piece is accepted. The
  // 17,000-letter name has no end of head after it: the parser must refuse on size while still
  // reading, not wait for the end.
  const std::vector<Case> cases = {
      {"no disposition", boundary + "\r\nContent-Type: text/plain\r\n\r\nx\r\n" + kEnd, false},
      {"a disposition that is no form-data", part("attachment; name=\"a\"", "", "x") + kEnd, false},
      {"a form-data part without a name", part("form-data; filename=\"a.jpg\"", "", "x") + kEnd, false},
      {"a head line without a colon", boundary + "\r\nContent-Disposition form-data\r\n\r\nx\r\n" + kEnd, false},
      {"bytes where the boundary's line must end", boundary + "XY" + part("form-data; name=\"a\"", "", "x"), false},
      {"a head over 16 KB", boundary + "\r\nContent-Disposition: form-data; name=\"" + std::string(17000, 'a'), false},
      {"cut in a part", part("form-data; name=\"a\"", "", "half of it"), true},
      {"no body at all", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result result = parse(c.body, 5);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_FALSE(result.complete);
  }
}

TEST(MultipartParserTest, TheBoundaryComesFromTheContentType) {
  struct Case {
    const char* contentType;
    std::optional<std::string> boundary;
  };
  // The type and the parameter's name match in any letter case, and quotes around the value are
  // taken off. An empty boundary counts as none, and so does one given for another multipart type.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=xyz", "xyz"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(multipartBoundary(c.contentType), c.boundary);
  }
  // MIME allows a boundary of at most 70 characters; this one is a single character over.
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'b')), std::nullopt);
}

}  // namespace
