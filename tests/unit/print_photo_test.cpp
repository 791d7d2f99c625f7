/*
 * Feeds crafted requests and images to the print code, from the parsing of a command's parameters
 * through the decoding of a photo to the replies that the dispatcher sends. The parser and loader
 * tests call their functions directly with tables of cases. The two command tests register the
 * print commands on a dispatcher with a recording channel and read the scripts it was given. In
 * those, a printer list callback that sets a flag shows whether a print job was begun, so no
 * printer or window is needed.
 */
#include "bridge/dispatcher.h"
#include "print/jpeg_info.h"
#include "print/page_geometry.h"
#include "print/print_photo_gtk.h"
#include "print/print_request.h"

#include "../support/test_images.h"
#include "capturing_channel.h"
#include "temp_folder.h"
#include "vips_images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

using qv::testing::CapturingChannel;
using qv::testing::TempFolder;

// Only a bad image refuses the request; a printer name or silent flag of the wrong type falls back
// to "" or false. So printerName 7 with silent "true" is accepted as no printer and not silent.
// Empty base64 is accepted here with zero bytes and is turned down later, by the command itself.
TEST(PrintRequest, ParametersAreTypedStrictly) {
  struct Case {
    const char* name;
    json request;
    bool accepted;
    std::string bytes;
    std::string printer;
    bool silent;
  } cases[] = {
      {"missing image", json{{"silent", true}}, false, "", "", false},
      {"image is a number", json{{"imageB64", 5}}, false, "", "", false},
      {"image is a list", json{{"imageB64", json::array({"aGVsbG8="})}}, false, "", "", false},
      {"character outside the alphabet", json{{"imageB64", "aGVsbG8!"}}, false, "", "", false},
      {"missing padding", json{{"imageB64", "aGVsbG8"}}, false, "", "", false},
      {"white space", json{{"imageB64", "aGVs bG8="}}, false, "", "", false},
      {"url-safe alphabet", json{{"imageB64", "-_-_"}}, false, "", "", false},
      {"defaults", json{{"imageB64", "aGVsbG8="}}, true, "hello", "", false},
      {"all given", json{{"imageB64", "aGVsbG8="}, {"printerName", "QV_PDF"}, {"silent", true}}, true, "hello",
       "QV_PDF", true},
      {"silent as text and printer as number", json{{"imageB64", "aGVsbG8="}, {"printerName", 7}, {"silent", "true"}},
       true, "hello", "", false},
      {"silent as number", json{{"imageB64", ""}, {"silent", 1}}, true, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = qv::print::readPrintRequest(c.request);
    // A fatal check, because the fields read below exist only in an accepted request. It ends the
    // whole test at the first row that disagrees, so later rows are not tried.
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!parsed) continue;
    EXPECT_EQ(parsed->imageBytes, c.bytes);
    EXPECT_EQ(parsed->printerName, c.printer);
    EXPECT_EQ(parsed->silent, c.silent);
  }
}

// The width and height in each row are those of the upright photo, not of the stored pixels. Exif
// orientation 6 asks for a quarter turn, so 300 x 200 pixels must come out as 200 x 300 and count
// as portrait; orientation 1 leaves them as they are.
TEST(PrintImage, LoadersReadPhotosWithTheirExifOrientation) {
  struct Case {
    const char* name;
    std::string bytes;
    int width;
    int height;
    qv::print::Orientation orientation;
  } cases[] = {
      {"jpeg", qv::testing::makeImage("jpeg", 300, 200, 0x336699ff), 300, 200, qv::print::Orientation::Landscape},
      {"png with alpha", qv::testing::makeImage("png", 120, 160, 0x33669980, true), 120, 160,
       qv::print::Orientation::Portrait},
      // Shot on its side: the pixels lie 300 x 200, the photo stands 200 x 300.
      {"jpeg rotated by exif", qv::testing::makeJpegWithOrientation(300, 200, 0x336699ff, 6), 200, 300,
       qv::print::Orientation::Portrait},
      {"jpeg with exif upright", qv::testing::makeJpegWithOrientation(300, 200, 0x336699ff, 1), 300, 200,
       qv::print::Orientation::Landscape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An encoder that failed would hand over no bytes; stopping here keeps that apart from a
    // failure of the loader.
    ASSERT_FALSE(c.bytes.empty());
    const auto image = qv::print::loadPrintImage(c.bytes);
    ASSERT_TRUE(image);
    const int width = gdk_pixbuf_get_width(image.get());
    const int height = gdk_pixbuf_get_height(image.get());
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // The orientation is worked out from the loaded size, so a loader that ignored the Exif turn
    // would fail here as well as on the width and height.
    EXPECT_EQ(qv::print::orientationFor({double(width), double(height)}), c.orientation);
  }
}

// Size, channel count and centre colour are checked together: a picture that is decoded only in
// part, keeps its alpha or stays in its own colour space fails at least one of them.
TEST(PrintImage, HeicPhotosAreDecodedWholeAndConvertedToSrgb) {
  // gdk-pixbuf has no HEIF loader: these come through libvips.
  const auto vividGreenInDisplayP3 = [] {
    // The pixels start as pure sRGB green and are re-expressed in Display P3, where the same
    // colour is roughly 117, 251, 76. A loader that ignored the embedded profile would return
    // about those numbers, far from the expected 0, 255, 0.
    VipsImage* image = qv::testing::solidImage(160, 120, {0, 255, 0});
    VipsImage* tagged = nullptr;
    // The pixels as a Display P3 phone stores them: its green lies outside sRGB.
    EXPECT_EQ(vips_icc_transform(image, &tagged, "p3", "input_profile", "srgb", "embedded", FALSE, nullptr), 0);
    // The transformed image holds its own reference to its source, so this one can be dropped
    // before the pixels of the result are computed by the encoder.
    g_object_unref(image);
    return qv::testing::encodeImage(tagged, ".heic[Q=95]");
  };
  struct Case {
    const char* name;
    std::string bytes;
    int width;
    int height;
    qv::testing::Rgb centre;
  } cases[] = {
      {"landscape", qv::testing::encodeImage(qv::testing::solidImage(300, 200, {200, 40, 40}), ".heic[Q=95]"), 300,
       200, {200, 40, 40}},
      {"portrait", qv::testing::encodeImage(qv::testing::solidImage(120, 160, {40, 40, 200}), ".heic[Q=95]"), 120,
       160, {40, 40, 200}},
      {"display p3 green, converted to srgb", vividGreenInDisplayP3(), 160, 120, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // HEIF writing is an optional part of libvips, so a build without it stops here with a message
    // that names the cause.
    ASSERT_FALSE(c.bytes.empty()) << "libvips cannot write HEIF here";
    const auto image = qv::print::loadPrintImage(c.bytes);
    ASSERT_TRUE(image);
    ASSERT_EQ(gdk_pixbuf_get_width(image.get()), c.width);
    ASSERT_EQ(gdk_pixbuf_get_height(image.get()), c.height);
    // Must hold before the pixel is addressed: the offset below counts three bytes to a pixel, and
    // an alpha channel would make it point into another column.
    ASSERT_EQ(gdk_pixbuf_get_n_channels(image.get()), 3);
    // Rows may be padded, so the row offset uses the rowstride and not width * 3. For the 300 x
    // 200 case this is row 100, column 150: 100 * rowstride + 450 bytes from the start.
    const guchar* centre = gdk_pixbuf_get_pixels(image.get()) + (c.height / 2) * gdk_pixbuf_get_rowstride(image.get()) +
                           (c.width / 2) * 3;
    // HEIC is lossy even at Q=95 and the profile conversion rounds, so each band may be off by up
    // to 8. The picture is one solid colour, which makes a single pixel enough.
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(centre[b], c.centre[b], 8) << "band " << b;
  }
}

// The count stands in the tenth byte of a frame header, after the marker (2), the length (2), the
// precision (1), the height (2) and the width (2). Whatever ends before that byte, or is no JPEG,
// gives nullopt and not a guess.
TEST(JpegInfo, ComponentCountFromTheFrameHeader) {
  using namespace std::string_literals;
  const std::string jpeg = qv::testing::makeImage("jpeg", 40, 30, 0x336699ff);
  // The hand-made headers carry consistent lengths: 0x14 is 20, which is 8 fixed bytes plus 3 for
  // each of 4 components, and 0x0B is 11 for a single one. The cut case keeps 6 bytes from the FF
  // C0 marker on, so the count is missing. The s suffix keeps the zero bytes, at which a plain
  // literal would end.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<int> components;
  } cases[] = {
      {"colour jpeg", jpeg, 3},
      {"behind an exif block", qv::testing::withExifOrientation(jpeg, 6), 3},
      {"cmyk baseline", "\xFF\xD8\xFF\xC0\x00\x14\x08\x00\x10\x00\x10\x04"s + std::string(12, '\0'), 4},
      {"grey progressive after a table and fill bytes",
       "\xFF\xD8\xFF\xC4\x00\x04\x00\x00\xFF\xFF\xC2\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00"s, 1},
      {"png", qv::testing::makeImage("png", 40, 30, 0x336699ff), std::nullopt},
      {"empty", "", std::nullopt},
      {"start marker only", "\xFF\xD8"s, std::nullopt},
      {"cut inside the frame header", jpeg.substr(0, jpeg.find("\xFF\xC0"s) + 6), std::nullopt},
      {"scan before any frame", "\xFF\xD8\xFF\xDA\x00\x02"s, std::nullopt},
      {"segment length past the end", "\xFF\xD8\xFF\xE0\x7F\xFF\x00"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::print::jpegComponentCount(c.bytes), c.components);
  }
}

// Unlike the printer name, a wrong source or slideFile refuses the whole request, since it decides
// which file gets printed. An absent source means the slide, and an empty slideFile means that
// none is stored.
TEST(PrintFileRequest, PathSourceAndStoredSlideAreTypedStrictly) {
  // A stored slide must lie directly in this folder and be named <id>_slide.jpg with a non-empty
  // id. The ".." case starts with the right text but names /data/Quorvel/q1_slide.jpg, one level
  // too high. The test creates neither this folder nor the photo.
  const std::string blobs = "/data/Quorvel/queue_blobs";
  const json photo = "/home/foto/Canli/DSC_0001.JPG";
  struct Case {
    const char* name;
    json request;
    bool accepted;
    bool original;
    std::string slideFile;
  } cases[] = {
      {"path only", {{"path", photo}}, true, false, ""},
      {"no path", {{"source", "slide"}}, false, false, ""},
      {"relative path", {{"path", "DSC_0001.JPG"}}, false, false, ""},
      {"path as a list", {{"path", json::array({photo})}}, false, false, ""},
      {"the original", {{"path", photo}, {"source", "original"}}, true, true, ""},
      {"the slide", {{"path", photo}, {"source", "slide"}}, true, false, ""},
      {"another source", {{"path", photo}, {"source", "preview"}}, false, false, ""},
      {"source as a number", {{"path", photo}, {"source", 1}}, false, false, ""},
      {"stored slide", {{"path", photo}, {"slideFile", blobs + "/q1-a_slide.jpg"}}, true, false, blobs + "/q1-a_slide.jpg"},
      {"no stored slide", {{"path", photo}, {"slideFile", ""}}, true, false, ""},
      {"a preview, not a slide", {{"path", photo}, {"slideFile", blobs + "/q1_prev.jpg"}}, false, false, ""},
      {"a file elsewhere", {{"path", photo}, {"slideFile", "/etc/q1_slide.jpg"}}, false, false, ""},
      {"out of the folder by ..", {{"path", photo}, {"slideFile", blobs + "/../q1_slide.jpg"}}, false, false, ""},
      {"in a folder below", {{"path", photo}, {"slideFile", blobs + "/x/q1_slide.jpg"}}, false, false, ""},
      {"no queue id", {{"path", photo}, {"slideFile", blobs + "/_slide.jpg"}}, false, false, ""},
      {"relative slide", {{"path", photo}, {"slideFile", "q1_slide.jpg"}}, false, false, ""},
      {"slide as a number", {{"path", photo}, {"slideFile", 3}}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = qv::print::readPrintFileRequest(c.request, blobs);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!parsed) continue;
    EXPECT_EQ(parsed->path, photo.get<std::string>());
    EXPECT_EQ(parsed->original, c.original);
    EXPECT_EQ(parsed->slideFile, c.slideFile);
    // This request names a file in place of sending the picture, so the part shared with
    // "printPhoto" carries no image bytes.
    EXPECT_TRUE(parsed->print.imageBytes.empty());
  }
  // The rest is read as "printPhoto" reads it.
  const auto all = qv::print::readPrintFileRequest(
      {{"path", photo}, {"printerName", "QV_PDF"}, {"silent", true}, {"jobName", "Quorvel q1-1"}, {"layout", "framed"},
       {"captionTitle", "Ayşe & Mehmet"}, {"logoB64", "aGVsbG8="}},
      blobs);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->print.printerName, "QV_PDF");
  EXPECT_TRUE(all->print.silent);
  EXPECT_EQ(all->print.jobName, "Quorvel q1-1");
  // Fatal, because the title and the logo are read through this optional.
  ASSERT_TRUE(all->print.framed);
  EXPECT_EQ(all->print.framed->title, "Ayşe & Mehmet");
  EXPECT_EQ(all->print.framed->logoBytes, "hello");
}

// Two ways to fail before printing: a relative path is refused while the request is read, and a
// well-formed path to a file that does not exist is found out later and answered with imageError
// set.
TEST(PrintPhotoFileCommand, APhotoWithoutAnImageIsAnsweredWithoutStartingAJob) {
  TempFolder root;
  auto channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  bool jobStarted = false;  // the printer list is looked at only once a job is built
  qv::bridge::Services services;
  services.storageRoot = [&root] { return root.path(); };
  services.printers = [&jobStarted] {
    jobStarted = true;
    return qv::bridge::PrinterList{};
  };
  qv::print::registerPrintCommand(dispatcher, services, [] { return static_cast<GtkWindow*>(nullptr); });

  dispatcher.dispatch({{"reqId", "bad"}, {"cmd", "printPhotoFile"}, {"path", "DSC_0001.JPG"}});
  // Read without waiting, so the refusal has to be sent before dispatch returns.
  ASSERT_EQ(channel->scripts().size(), 1u) << "a refusal is answered at once";
  EXPECT_EQ(channel->scripts()[0],
            R"(window.__qvNativeReply && window.__qvNativeReply("bad", {"error":"Eksik veri","ok":false});)");

  const std::string gone = (root.path() / "GONE.JPG").string();
  dispatcher.dispatch({{"reqId", "p1"}, {"cmd", "printPhotoFile"}, {"path", gone}, {"silent", false}});
  // The count includes the earlier refusal, so 2 means that the second request has been answered.
  // The wait is needed because this answer may arrive after dispatch has returned.
  ASSERT_TRUE(channel->waitFor(2, std::chrono::seconds(30)));
  // The script is taken apart into its two arguments, the request id and the reply, so the
  // comparison does not depend on how the path and the Turkish letters are escaped.
  const json arguments = qv::testing::replyArguments(channel->scripts()[1]);
  EXPECT_EQ(arguments[0], "p1");
  EXPECT_EQ(arguments[1],
            json({{"ok", false}, {"error", "Fotoğraf dosyası bulunamadı: " + gone}, {"imageError", true}}));
  EXPECT_FALSE(jobStarted);
}

// Every row ends in the same reply, whether the parameter, the base64 or the decoding of the
// picture is at fault. Half a JPEG or half a HEIC must fail too, and not print with the rest of
// the picture blank.
TEST(PrintPhotoCommand, NoImageIsAnsweredWithoutStartingAJob) {
  const std::string jpeg = qv::testing::makeImage("jpeg", 64, 48, 0x336699ff);
  const std::string png = qv::testing::makeImage("png", 64, 48, 0x336699ff);
  const std::string heic = qv::testing::encodeImage(qv::testing::solidImage(64, 48, {51, 102, 153}), ".heic");
  // Without this check a failed encoder would turn the truncated HEIC case into a second empty one
  // and prove nothing.
  ASSERT_FALSE(heic.empty());
  // The HEIF case is a complete 24-byte ftyp box (0x18) followed by filler, so it passes for HEIC
  // by its brand alone. Its literal is split after \x18 because the f of "ftyp" would otherwise be
  // read as another hex digit, and the length 24 is given because of the zero bytes.
  struct Case {
    const char* name;
    json request;
  } cases[] = {
      {"missing", json::object()},
      {"not a string", json{{"imageB64", true}}},
      {"null", json{{"imageB64", nullptr}}},
      {"bad base64", json{{"imageB64", "####"}}},
      {"base64 with a line break", json{{"imageB64", qv::testing::encodeBase64(jpeg).insert(8, "\n")}}},
      {"empty", json{{"imageB64", ""}}},
      {"text, not an image", json{{"imageB64", "aGVsbG8="}}},
      {"png signature then garbage", json{{"imageB64", qv::testing::encodeBase64(png.substr(0, 8) + "garbage!")}}},
      {"truncated jpeg", json{{"imageB64", qv::testing::encodeBase64(jpeg.substr(0, jpeg.size() / 2))}}},
      {"heif brand then garbage",
       json{{"imageB64", qv::testing::encodeBase64(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) +
                                                   std::string(400, 'x'))}}},
      {"truncated heic", json{{"imageB64", qv::testing::encodeBase64(heic.substr(0, heic.size() / 2))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel and dispatcher for each row, so that the count of one script below belongs to
    // this request alone.
    auto channel = std::make_shared<CapturingChannel>();
    qv::bridge::Dispatcher dispatcher(channel);
    bool jobStarted = false;  // the printer list is looked at only once a job is built
    qv::bridge::Services services;
    services.printers = [&jobStarted] {
      jobStarted = true;
      return qv::bridge::PrinterList{};
    };
    qv::print::registerPrintCommand(dispatcher, services, [] { return static_cast<GtkWindow*>(nullptr); });
    json request = c.request;
    request["reqId"] = "p1";
    request["cmd"] = "printPhoto";
    request["silent"] = false;  // a job would open the dialog
    dispatcher.dispatch(request);
    ASSERT_EQ(channel->scripts().size(), 1u);
    // The keys are in alphabetical order because nlohmann::json sorts them; the text is compared
    // exactly.
    EXPECT_EQ(channel->scripts()[0],
              "window.__qvNativeReply && window.__qvNativeReply(\"p1\", "
              "{\"error\":\"Baskı görseli oluşturulamadı\",\"ok\":false});");
    EXPECT_FALSE(jobStarted);
  }
}

}  // namespace
