/*
 * Checks the arithmetic and the refusals around reading a photo: target sizes, the pixel limit,
 * the format told by the first bytes, whether a file has arrived whole, and the JSON requests that
 * name a photo. Most tests walk a table of inputs with expected results and print the input that
 * failed. Photos are byte strings built in memory, which the helper complete hands out piece by
 * piece as a file reader would, so no image file is needed. The tests share no mutable state and
 * can run in any order.
 */
#include "prepare/photo_rules.h"
#include "prepare/prepare_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using qv::prepare::PhotoFormat;
using qv::prepare::Size;

// The long edge becomes the given edge and the short one follows, rounded to nearest: 4000 * 2560
// / 6000 = 1706.67 gives 1707. For 100000x10 the short side would be 0.16 and round to 0, so it is
// held at 1. A zero or negative side gives {0, 0} instead of a division by zero or a negative
// size.
TEST(PhotoSizes, FitLongEdgeKeepsTheAspectAndNeverEnlarges) {
  struct Case {
    int width, height, edge;
    Size expected;
  } cases[] = {
      {6000, 4000, 2560, {2560, 1707}},  // 1706.67 rounds up
      {4000, 6000, 2560, {1707, 2560}}, {2560, 1707, 1600, {1600, 1067}},
      {6000, 6000, 1600, {1600, 1600}}, {1200, 800, 2560, {1200, 800}},  // smaller: kept
      {2560, 100, 2560, {2560, 100}},   {100000, 10, 1600, {1600, 1}},   // a sliver keeps one pixel
      {0, 100, 1600, {0, 0}},           {100, -1, 1600, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::prepare::fitLongEdge(c.width, c.height, c.edge), c.expected) << c.width << "x" << c.height;
  }
}

TEST(PhotoSizes, OrientationsFiveToEightTurnTheSizeOnItsSide) {
  // EXIF defines orientations 1 to 8; 0 and 9 are included to show that values outside that range
  // leave the size as it is.
  for (int orientation = 0; orientation <= 9; ++orientation) {
    const bool turned = orientation >= 5 && orientation <= 8;
    // The parentheses around the conditional are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside Size{200, 300}.
    EXPECT_EQ(qv::prepare::uprightSize(300, 200, orientation), (turned ? Size{200, 300} : Size{300, 200}))
        << orientation;
  }
}

TEST(PhotoSizes, JpegScaleIsTheSmallestThatStillReachesTheEdge) {
  // libjpeg's decoded size is the scaled size rounded up.
  struct Case {
    // eighths is the expected numerator of the n/8 scale, and decoded is the long edge that comes
    // out of it. For 4240, 4/8 gives 2120, short of 2560, so 5/8 with 2650 is expected; whatever
    // is left above the edge can still be shrunk, while a short decode would have to be enlarged.
    int longEdge, eighths, decoded;
  } cases[] = {
      {6000, 4, 3000}, {4240, 5, 2650}, {4096, 5, 2560},   // exactly the edge
      {4095, 5, 2560},                                     // 2559.4, rounded up
      {4094, 6, 3071},                                     // 5/8 gives 2559: one short
      {3000, 7, 2625}, {2925, 7, 2560}, {2924, 8, 2924},   // no smaller scale reaches the edge
      {2560, 8, 2560}, {800, 8, 800},   {40000, 1, 5000},  // a long panorama
  };
  for (const auto& c : cases) {
    const int eighths = qv::prepare::jpegScaleEighths(c.longEdge, 2560);
    EXPECT_EQ(eighths, c.eighths) << c.longEdge;
    // Adding 7 before the integer division by 8 rounds up: 4095 * 5 = 20475, and 20482 / 8 = 2560.
    EXPECT_EQ((c.longEdge * eighths + 7) / 8, c.decoded) << c.longEdge;
  }
}

// The limit is 200,000,000 pixels, inclusive. 50000 * 50000 is 2.5 billion, more than a 32-bit int
// holds, so the product has to be formed in a wider type. Two negative sides multiply to a
// positive 24 million, so each side needs its own check and the product alone is not enough.
TEST(PhotoSizes, PixelLimitRefusesBombsWithoutOverflowing) {
  EXPECT_TRUE(qv::prepare::withinPixelLimit(6000, 4000));
  EXPECT_TRUE(qv::prepare::withinPixelLimit(14204, 10652));  // a 151-megapixel back
  EXPECT_TRUE(qv::prepare::withinPixelLimit(20000, 10000));  // exactly at the limit
  EXPECT_FALSE(qv::prepare::withinPixelLimit(20000, 10001));
  EXPECT_FALSE(qv::prepare::withinPixelLimit(50000, 50000));
  EXPECT_FALSE(qv::prepare::withinPixelLimit(10000000, 10000000));
  EXPECT_FALSE(qv::prepare::withinPixelLimit(0, 4000));
  EXPECT_FALSE(qv::prepare::withinPixelLimit(-6000, -4000));
}

TEST(PhotoFormats, FirstBytesNameTheFormat) {
  // Binary heads carry an explicit length because a string built from a bare literal would stop at
  // its first zero byte. The HEIF literals are split after \x18 because the f of ftyp is a hex
  // digit and would be read as part of the escape. RIFF alone does not decide: the four bytes at
  // offset 8 separate WEBP from WAVE, as the brand after ftyp separates heic and mif1 from isom.
  const std::pair<std::string, PhotoFormat> cases[] = {
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), PhotoFormat::Jpeg},
      {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), PhotoFormat::Png},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), PhotoFormat::Webp},
      {std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0",
                   16),
       PhotoFormat::Heif},
      {std::string("\0\0\0\x18"
                   "ftypmif1\0\0\0\0",
                   16),
       PhotoFormat::Heif},
      {std::string("\0\0\0\x18"
                   "ftypisom\0\0\0\0",
                   16),
       PhotoFormat::Unknown},  // a video
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), PhotoFormat::Unknown},
      {"GIF89a..........", PhotoFormat::Unknown},
      {"hello, this is text", PhotoFormat::Unknown},
      {std::string("\xFF\xD8", 2), PhotoFormat::Unknown},
      {"", PhotoFormat::Unknown},
  };
  for (const auto& [head, expected] : cases) EXPECT_EQ(qv::prepare::formatOfHead(head), expected) << head;
}

// Runs looksComplete on a string as if it were a file, giving it the total size and a callback
// that reads length bytes at an offset.
bool complete(PhotoFormat format, const std::string& bytes) {
  return qv::prepare::looksComplete(format, static_cast<std::int64_t>(bytes.size()),
                                    [&bytes](std::int64_t offset, std::size_t length) -> std::string {
                                      // A read past the end returns an empty string, since substr
                                      // throws when the offset lies beyond the size. A read that
                                      // starts inside but reaches past the end comes back shorter
                                      // than asked, as substr cuts the length.
                                      if (offset < 0 || offset >= static_cast<std::int64_t>(bytes.size())) return "";
                                      return bytes.substr(static_cast<std::size_t>(offset), length);
                                    });
}

// Builds one HEIF box: a four-byte big-endian length, a type that has to be four characters, and
// filler. The length counts its own 8-byte header, so box("ftyp", 16) declares 24 and is 24 bytes
// long.
std::string box(const std::string& type, std::size_t bodyLength) {
  const std::uint32_t length = static_cast<std::uint32_t>(8 + bodyLength);
  std::string header{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
  return header + type + std::string(bodyLength, 'x');
}

TEST(PhotoFormats, CompletenessFollowsEachFormatsEnd) {
  const std::string soi("\xFF\xD8", 2);
  const std::string eoi("\xFF\xD9", 2);
  // The declared length 0x10 counts its own two bytes but not the marker: 2 + 16 = 18 bytes, which
  // is 9 from the literal and 9 of filler. The scan header below follows the same rule with length
  // 8, and its 40 trailing bytes are scan data outside that length.
  const std::string app0 = std::string("\xFF\xE0\x00\x10JFIF\x00", 9) + std::string(9, '\x01');
  const std::string scan = std::string("\xFF\xDA\x00\x08", 4) + std::string(6, '\x02') + std::string(40, 'j');
  const std::string jpegBody = soi + app0 + scan;
  // An EXIF block whose last bytes are the small JPEG a camera embeds as the photo's thumbnail.
  const std::string thumbnail = soi + app0 + scan + eoi;
  const auto exifBlock = [](const std::string& body) {
    // A segment's length includes its own two bytes, hence the + 2, and is stored high byte first.
    // The longer block here has a 308-byte body, so it declares 310, stored as 01 36; a body above
    // 65533 bytes would not fit.
    const std::size_t length = body.size() + 2;
    return std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
  };
  const std::string exifStart = "Exif" + std::string(2, '\0') + std::string(30, 't') + thumbnail;
  // The thumbnail last in the block, or followed by more of it (a maker's notes).
  const std::string exifEndingInThumbnail = exifBlock(exifStart);
  // With 200 bytes after the thumbnail, cutting the block at 4 + exifStart.size() leaves a file
  // that ends exactly in FF D9 although its segment declares more. A check of the last bytes alone
  // would take the thumbnail's end marker for the photo's.
  const std::string exifWithMore = exifBlock(exifStart + std::string(200, 'm'));
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(30, 'p');
  const std::string iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const std::string webpWhole = std::string("RIFF\x14\0\0\0WEBP", 12) + std::string(16, 'w');  // 20 + 8 bytes
  const std::string heif = box("ftyp", 16) + box("meta", 40) + box("mdat", 100);
  // The cases pair whole files with cuts that look plausible. In the one whose segment runs past
  // the end, the filler is read as length 0x1313 = 4883, while only some 500 bytes follow. A HEIF
  // box of length 0 extends to the end of the file, but length 4 is less than its own header and
  // would not even step past it. The fifteen bytes start and end like a JPEG and are still
  // refused.
  struct Case {
    const char* what;
    PhotoFormat format;
    std::string bytes;
    bool expected;
  } cases[] = {
      {"jpeg with its end marker", PhotoFormat::Jpeg, jpegBody + eoi, true},
      {"jpeg with padding after the marker", PhotoFormat::Jpeg, jpegBody + eoi + std::string(300, '\0'), true},
      {"jpeg cut off", PhotoFormat::Jpeg, jpegBody, false},
      {"jpeg with an embedded thumbnail", PhotoFormat::Jpeg, soi + exifWithMore + app0 + scan + eoi, true},
      {"jpeg cut right after the block ending in its thumbnail", PhotoFormat::Jpeg, soi + exifEndingInThumbnail, false},
      {"jpeg cut inside its EXIF block at its thumbnail's end marker", PhotoFormat::Jpeg,
       soi + exifWithMore.substr(0, 4 + exifStart.size()), false},
      {"jpeg whose first segment runs past its end", PhotoFormat::Jpeg,
       std::string("\xFF\xD8\xFF\xE0", 4) + std::string(500, '\x13') + eoi, false},
      {"jpeg with fill bytes and a restart marker before its scan", PhotoFormat::Jpeg,
       soi + std::string("\xFF\xFF\xFF\xD0", 4) + app0 + scan + eoi, true},
      {"jpeg that ends before any scan (no photo, but whole)", PhotoFormat::Jpeg, soi + app0 + eoi, true},
      {"jpeg of padding only", PhotoFormat::Jpeg, std::string("\xFF\xD8", 2) + std::string(70000, '\0'), false},
      {"png with IEND", PhotoFormat::Png, png + iend, true},
      {"png cut inside IEND", PhotoFormat::Png, png + iend.substr(0, 10), false},
      {"webp as long as declared", PhotoFormat::Webp, webpWhole, true},
      {"webp shorter than declared", PhotoFormat::Webp, webpWhole.substr(0, 27), false},
      {"heif whose boxes end at its end", PhotoFormat::Heif, heif, true},
      {"heif cut inside mdat", PhotoFormat::Heif, heif.substr(0, heif.size() - 1), false},
      {"heif whose last box runs to the end", PhotoFormat::Heif,
       box("ftyp", 16) + std::string("\0\0\0\0mdat", 8) + "abc", true},
      {"heif with a box shorter than its header", PhotoFormat::Heif, box("ftyp", 16) + std::string("\0\0\0\x04mdat", 8),
       false},
      {"fifteen bytes", PhotoFormat::Jpeg, std::string("\xFF\xD8\xFF", 3) + std::string(10, 'j') + eoi, false},
      {"unknown format", PhotoFormat::Unknown, std::string(100, 'u'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(complete(c.format, c.bytes), c.expected) << c.what;
}

TEST(PrepareRequest, AcceptsAnAbsolutePathAndASafeQid) {
  const auto checked = qv::prepare::checkPrepareRequest(
      json{{"reqId", "r1"}, {"cmd", "preparePhoto"}, {"path", "/home/foto/Canlı Çekim/DSC 01.JPG"}, {"qid", "q-7"}});
  // An assertion that stops the test, because the lines below dereference the optional.
  ASSERT_TRUE(checked.request);
  EXPECT_EQ(checked.request->path, "/home/foto/Canlı Çekim/DSC 01.JPG");
  EXPECT_EQ(checked.request->qid, "q-7");
  EXPECT_FALSE(checked.request->previewFirst);
  // Both values are tried so that the flag's value is checked, not just its presence; the request
  // above shows that leaving it out means false.
  for (const bool first : {true, false}) {
    const auto asked =
        qv::prepare::checkPrepareRequest(json{{"path", "/a.jpg"}, {"qid", "q1"}, {"previewFirst", first}});
    ASSERT_TRUE(asked.request);
    EXPECT_EQ(asked.request->previewFirst, first);
  }
}

TEST(PrepareRequest, RefusesEverythingElseWithMissingData) {
  // One rule is broken per object: a missing or wrongly typed field, a path that is empty or does
  // not start with a slash, a zero byte that would end the name early in C calls, or a qid that
  // could lead out of its folder once it becomes part of a file name. previewFirst may be absent,
  // but if present it has to be a boolean, so 1 and null are refused too.
  const json cases[] = {
      json{{"qid", "q1"}},
      json{{"path", "/a.jpg"}},
      json{{"path", "/a.jpg"}, {"qid", 7}},
      json{{"path", true}, {"qid", "q1"}},
      json{{"path", ""}, {"qid", "q1"}},
      json{{"path", "a.jpg"}, {"qid", "q1"}},  // relative
      json{{"path", "~/a.jpg"}, {"qid", "q1"}},
      json{{"path", std::string("/a\0.jpg", 7)}, {"qid", "q1"}},
      json{{"path", "/a.jpg"}, {"qid", ""}},
      json{{"path", "/a.jpg"}, {"qid", "../x"}},
      json{{"path", "/a.jpg"}, {"qid", ".."}},
      json{{"path", "/a.jpg"}, {"qid", std::string("q\0", 2)}},
      json{{"path", json::array({"/a.jpg"})}, {"qid", "q1"}},
      json{{"path", "/a.jpg"}, {"qid", "q1"}, {"previewFirst", "true"}},
      json{{"path", "/a.jpg"}, {"qid", "q1"}, {"previewFirst", 1}},
      json{{"path", "/a.jpg"}, {"qid", "q1"}, {"previewFirst", nullptr}},
      json::array({"/a.jpg", "q1"}),
      json("preparePhoto"),
      json(nullptr),
  };
  for (const auto& request : cases) {
    const auto checked = qv::prepare::checkPrepareRequest(request);
    EXPECT_FALSE(checked.request) << request.dump();
    // The refusal is compared as a whole object, so an extra field would fail as well. The extra
    // parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(checked.refusal, (json{{"ok", false}, {"error", "Eksik veri"}})) << request.dump();
  }
}

// This request needs only a path, under the same path rules as the one above. A qid or
// previewFirst that checkPrepareRequest would refuse does no harm here, as the second case shows.
TEST(PhotoPathRequest, TakesAnAbsolutePathAndNothingElseCounts) {
  const struct {
    json request;
    const char* path;  // nullptr: refused with "Eksik veri"
  } cases[] = {
      {json{{"path", "/home/foto/Canlı Çekim/IMG_0001.HEIC"}}, "/home/foto/Canlı Çekim/IMG_0001.HEIC"},
      {json{{"path", "/a.heic"}, {"qid", 7}, {"previewFirst", "yes"}}, "/a.heic"},  // not its parameters
      {json{{"path", "a.heic"}}, nullptr},
      {json{{"path", ""}}, nullptr},
      {json{{"path", std::string("/a\0.heic", 8)}}, nullptr},
      {json{{"path", json::array({"/a.heic"})}}, nullptr},
      {json{{"path", 1}}, nullptr},
      {json::object(), nullptr},
      {json("/a.heic"), nullptr},
      {json(nullptr), nullptr},
  };
  for (const auto& c : cases) {
    const auto checked = qv::prepare::checkPhotoPathRequest(c.request);
    if (c.path) {
      ASSERT_TRUE(checked.path) << c.request.dump();
      EXPECT_EQ(*checked.path, c.path);
    } else {
      EXPECT_FALSE(checked.path) << c.request.dump();
      EXPECT_EQ(checked.refusal, (json{{"ok", false}, {"error", "Eksik veri"}})) << c.request.dump();
    }
  }
}

}  // namespace
