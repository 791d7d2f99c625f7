/*
 * Tests how a photo file becomes the two JPEGs stored for upload, the small list thumbnail and the
 * image handed to printing. Most tests build a picture in memory with known colours, encode it,
 * write it into a temporary folder, run the code on that path and then decode the results to
 * compare sizes, pixels and metadata. The fixture gives each test its own folder, with the blob
 * folder inside it, and reads the outputs back by queue id. The command tests go through a
 * dispatcher instead, with a recording channel that keeps the scripts in the order they were sent.
 * There a refusal is expected as soon as dispatch returns, while a finished result must be waited
 * for.
 */
#include "bridge/dispatcher.h"
#include "prepare/photo_prepare_vips.h"
#include "prepare/prepare_command_vips.h"
#include "support/test_images.h"
#include "temp_folder.h"
#include "vips_images.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::Rgb;
using qv::testing::TempFolder;

// Any two of these colours differ by at least 170 levels in two channels, so the small tolerances
// used below for lossy coding cannot mistake one for another.
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kGreen{30, 200, 30};
constexpr Rgb kBlue{30, 30, 220};

// GoogleTest builds a new fixture for each test, so no photo or blob from one test is seen by the
// next. Loops inside one test do share the folder and overwrite their own files.
class PreparePhoto : public ::testing::Test {
 protected:
  // The blob folder exists before any photo is prepared, and it starts out empty, which the tests
  // that list it or check that it is empty depend on.
  void SetUp() override { fs::create_directory(blobs()); }
  fs::path blobs() const { return root_.path() / "queue_blobs"; }

  // Photos go beside the blob folder, not into it, so what the blob folder holds is output alone.
  // Writing the same name again replaces the earlier content, which the loops and the "file has
  // now arrived" checks use.
  std::string photo(const std::string& name, const std::string& bytes) {
    const fs::path path = root_.path() / name;
    qv::testing::writeBytes(path, bytes);
    return path.string();
  }
  // With the default id each call writes to the same two blob names, so slide() and preview() show
  // the result of the latest successful call. A test that needs the earlier bytes has to copy them
  // first.
  json prepare(const std::string& path, const std::string& qid = "q1") {
    return qv::prepare::preparePhoto(blobs(), {path, qid});
  }
  // The file is read again at each call. Keep the result in a variable when it must survive
  // another prepare.
  std::string slide(const std::string& qid = "q1") { return qv::testing::readBytes(blobs() / (qid + "_slide.jpg")); }
  std::string preview(const std::string& qid = "q1") { return qv::testing::readBytes(blobs() / (qid + "_prev.jpg")); }

  TempFolder root_;
};

// What printing the photo at `path` gets, as a reply: the refusal's, or {ok: true}.
json printImageReply(const std::string& path, bool original, const std::string& slideFile = "") {
  // The result holds either the image bytes or a refusal. Turning the refusal into its reply lets
  // printing be compared with the same expected JSON as preparing and the thumbnail.
  const auto image = qv::prepare::printImageFile(path, original, slideFile);
  if (const auto* refusal = std::get_if<qv::prepare::Refusal>(&image)) return qv::prepare::refusalReply(*refusal, path);
  return {{"ok", true}};
}

// A photo of 300x200 times `scale` as stored: red in its top-left corner, green in its top-right
// one, blue elsewhere. Scale 12 (3600x2400) is decoded at a reduced JPEG scale, scale 1 whole.
std::string markedCornersJpeg(int orientation, int scale) {
  // The marked corners scale with the photo. At scale 12 a corner is 720 px of 3600, which is
  // still 512 px in a slide 2560 px wide and 320 px in a preview 1600 px wide, so sampling a few
  // pixels in from the edge hits it.
  const int corner = 60 * scale, width = 300 * scale;
  VipsImage* image = qv::testing::makeVipsImage(width, 200 * scale, 3, [=](int x, int y, int b) {
    if (y < corner && x < corner) return kRed[b];
    if (y < corner && x >= width - corner) return kGreen[b];
    return kBlue[b];
  });
  // The tag is added after encoding, so the stored pixels are the same for all orientations and
  // only the reader's handling of the tag can move the corners.
  return qv::testing::withExifOrientation(qv::testing::encodeImage(image, ".jpg[Q=95]"), orientation);
}

// Runs the eight EXIF orientations at both scales. Two differently coloured corners are needed:
// one alone could not tell a rotation from a mirroring that brings it to the same place.
TEST_F(PreparePhoto, EveryExifOrientationComesOutUpright) {
  enum Corner { TL, TR, BL, BR };
  struct Case {
    int orientation;
    // For example orientation 6 is shown after a quarter turn clockwise, so the stored top-left
    // corner lands top right and the stored top-right corner lands bottom right: {6, TR, BR}.
    Corner red, green;  // where the stored top-left and top-right corners end up
  } cases[] = {{1, TL, TR}, {2, TR, TL}, {3, BR, BL}, {4, BL, BR}, {5, TL, BL}, {6, TR, BR}, {7, BR, TR}, {8, BL, TL}};
  for (const int scale : {1, 12}) {
    for (const auto& c : cases) {
      const json reply = prepare(photo("o.jpg", markedCornersJpeg(c.orientation, scale)));
      ASSERT_EQ(reply["ok"], true) << c.orientation << reply.dump();
      // Orientations 5 to 8 swap the axes, so a stored 300x200 photo must be reported as 200x300.
      // The reply gives the upright size of the photo, not the size of an output.
      const bool turned = c.orientation >= 5;
      const int width = (turned ? 200 : 300) * scale, height = (turned ? 300 : 200) * scale;
      EXPECT_EQ(reply["width"], width) << c.orientation;
      EXPECT_EQ(reply["height"], height) << c.orientation;
      for (const std::string& image : {slide(), preview()}) {
        const auto header = qv::testing::decodedHeader(image);
        // The bytes tell which of the two outputs this is, and so which long edge applies. At
        // scale 1 the photo is smaller than both edges, so either one gives the same expected
        // size.
        const qv::prepare::Size expected = qv::prepare::fitLongEdge(
            width, height, image == slide() ? qv::prepare::kSlideEdge : qv::prepare::kPreviewEdge);
        ASSERT_EQ(header.width, expected.width) << c.orientation << " scale " << scale;
        ASSERT_EQ(header.height, expected.height) << c.orientation << " scale " << scale;
        EXPECT_FALSE(header.hasExif) << "the orientation tag must not be applied twice";
        // Samples 15 pixels in from the two nearest edges: index 15 on the left or top, and width
        // - 16 or height - 16 on the other side. This keeps clear of blur at the border.
        const auto at = [&](Corner corner) {
          return qv::testing::pixelAt(image, corner == TL || corner == BL ? 15 : header.width - 16,
                                      corner == TL || corner == TR ? 15 : header.height - 16);
        };
        EXPECT_TRUE(qv::testing::near(at(c.red), kRed, 12)) << c.orientation << " scale " << scale;
        EXPECT_TRUE(qv::testing::near(at(c.green), kGreen, 12)) << c.orientation << " scale " << scale;
        // The two corners that were not marked must still be blue, so a picture with a marked
        // colour smeared or repeated elsewhere fails too.
        for (Corner other : {TL, TR, BL, BR}) {
          if (other != c.red && other != c.green) {
            EXPECT_TRUE(qv::testing::near(at(other), kBlue, 12)) << c.orientation << " scale " << scale;
          }
        }
      }
    }
  }
}

// A photo with detail at every scale: smooth gradients and fine stripes whose period changes
// across the image.
VipsImage* detailedImage(int width, int height) {
  // The stripes' angular step grows from 0.05 per pixel at the top to almost 0.30 at the bottom,
  // so their period shrinks from about 126 px to about 21 px. Adding b shifts the phase of each
  // channel, which makes the stripes coloured.
  return qv::testing::makeVipsImage(width, height, 3, [=](int x, int y, int b) {
    const double stripes = 0.5 + 0.5 * std::sin(x * (0.05 + 0.25 * y / height) + b);
    // The terms add up to less than 40 + 120 + 60 + 30 = 250, so the remainder never wraps.
    // Raising one of them past 255 in total would put hard edges into the smooth gradients.
    return static_cast<int>(40 + 120.0 * x / width + 60 * stripes + 30.0 * y / height) % 256;
  });
}

// Mean absolute difference per sample of two decoded images of one size.
double meanDifference(const std::string& a, const std::string& b) {
  // libvips reads from the caller's memory without copying it and decodes only when pixels are
  // needed, so both strings must stay alive until the average is computed.
  VipsImage* first = vips_image_new_from_buffer(a.data(), a.size(), "", nullptr);
  VipsImage* second = vips_image_new_from_buffer(b.data(), b.size(), "", nullptr);
  VipsImage* difference = nullptr;
  VipsImage* magnitude = nullptr;
  // If a decode or the subtraction fails, this value is returned and is far above the limit the
  // slide is held to.
  double mean = 1e9;
  // The differences are signed, so the magnitude is taken before averaging. Otherwise +3 at one
  // sample and -3 at another would cancel out and two different images could look equal.
  if (first && second && vips_subtract(first, second, &difference, nullptr) == 0 &&
      vips_abs(difference, &magnitude, nullptr) == 0) {
    vips_avg(magnitude, &mean, nullptr);
  }
  // The pointers start as null and stay so after a failed step, so only the images that were
  // really made are released.
  for (VipsImage* image : {first, second, difference, magnitude})
    if (image) g_object_unref(image);
  return mean;
}

// Compares pixels and not just sizes, because a wrong shrink factor or a small offset in the
// reduced decode can still give an image of the right dimensions.
TEST_F(PreparePhoto, JpegDecodedAtAReducedScaleLooksLikeAWholeDecode) {
  // 4240 px wide: the slide is decoded at 5/8 (2650 px) and resized, where a whole decode would
  // read all 12 megapixels. Against libvips' own thumbnail of the whole decode, same size.
  const std::string jpeg = qv::testing::encodeImage(detailedImage(4240, 2832), ".jpg[Q=92]");
  const json reply = prepare(photo("detail.jpg", jpeg));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  VipsImage* whole = nullptr;
  // The height is 2832 * 2560 / 4240 = 1709.9, rounded to 1710. The forced size makes the
  // reference exactly as large as the slide, which the comparison sample by sample needs.
  ASSERT_EQ(vips_thumbnail_buffer(const_cast<char*>(jpeg.data()), jpeg.size(), &whole, 2560, "height", 1710, "size",
                                  VIPS_SIZE_FORCE, nullptr),
            0);
  const std::string reference = qv::testing::encodeImage(whole, ".jpg[Q=86,strip]");
  // Stops here if the slide has another size, since the mean difference below would then say
  // nothing about how well it was decoded.
  ASSERT_EQ(qv::testing::decodedHeader(slide()).width, 2560);
  ASSERT_EQ(qv::testing::decodedHeader(slide()).height, 1710);
  const double difference = meanDifference(slide(), reference);
  std::cout << "mean difference from a whole decode: " << difference << " levels\n";
  EXPECT_LT(difference, 2.0);
  // A shifted or wrongly scaled slide differs by far more: the check can tell.
  VipsImage* shifted = nullptr;
  // The image refers to the bytes of the reference string, which must not change or go away before
  // the shifted copy is encoded.
  VipsImage* source = vips_image_new_from_buffer(reference.data(), reference.size(), "", nullptr);
  // Places the reference 3 px to the right on a canvas of the same size. The columns freed on the
  // left repeat the edge pixels, so the error comes from the shift and not from a black border.
  ASSERT_EQ(vips_embed(source, &shifted, 3, 0, 2560, 1710, "extend", VIPS_EXTEND_COPY, nullptr), 0);
  g_object_unref(source);
  // Checks the measure itself: a shift of only 3 px must score more than four times the slide's
  // own difference. With a picture lacking fine detail this would fail, and the limit above would
  // prove little.
  EXPECT_GT(meanDifference(qv::testing::encodeImage(shifted, ".jpg[Q=86]"), reference), 4 * difference);
}

std::string base64Decoded(const std::string& text) {
  gsize length = 0;
  // The decoded buffer belongs to the caller and is released with g_free. The string is built with
  // an explicit length because JPEG data contains zero bytes.
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

// Covers photos above both long edges, between them, below them and below the thumbnail's 160 px.
// Each size is checked in the reply and again in the decoded file.
TEST_F(PreparePhoto, SlideAndPreviewHaveTheirLongEdges) {
  struct Case {
    int width, height, orientation;
    // Row two, traced: 3000x2000 with orientation 6 stands upright as 2000x3000. Its width becomes
    // 2000 * 2560 / 3000 = 1706.7, so 1707, for the slide, 1066.7, so 1067, for the preview and
    // 106.7, so 107, for the thumbnail.
    int slideW, slideH, previewW, previewH, thumbW, thumbH;
  } cases[] = {
      {4000, 3000, 1, 2560, 1920, 1600, 1200, 160, 120},
      {3000, 2000, 6, 1707, 2560, 1067, 1600, 107, 160},  // portrait by its tag
      {2000, 1000, 1, 2000, 1000, 1600, 800, 160, 80},    // between the two edges: the slide keeps its size
      {640, 480, 1, 640, 480, 640, 480, 160, 120},        // small: never enlarged
      {150, 100, 1, 150, 100, 150, 100, 150, 100},        // smaller than a thumbnail
  };
  for (const auto& c : cases) {
    const std::string jpeg = qv::testing::withExifOrientation(
        qv::testing::encodeImage(qv::testing::solidImage(c.width, c.height, kGreen), ".jpg[Q=90]"), c.orientation);
    const json reply = prepare(photo("big.jpg", jpeg));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["slideWidth"], c.slideW);
    EXPECT_EQ(reply["slideHeight"], c.slideH);
    EXPECT_EQ(reply["previewWidth"], c.previewW);
    EXPECT_EQ(reply["previewHeight"], c.previewH);
    // The reply's numbers could be right while the file is not, so the sizes are also read from
    // the stored JPEGs.
    const auto s = qv::testing::decodedHeader(slide());
    const auto p = qv::testing::decodedHeader(preview());
    EXPECT_EQ((std::pair{s.width, s.height}), (std::pair{c.slideW, c.slideH})) << c.width << "x" << c.height;
    EXPECT_EQ((std::pair{p.width, p.height}), (std::pair{c.previewW, c.previewH})) << c.width << "x" << c.height;
    EXPECT_EQ(s.bands, 3);
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(preview(), c.previewW / 2, c.previewH / 2), kGreen, 6));
    // The list's thumbnail travels in the reply only.
    const std::string thumb = base64Decoded(reply["thumbB64"].get<std::string>());
    const auto t = qv::testing::decodedHeader(thumb);
    EXPECT_EQ((std::pair{t.width, t.height}), (std::pair{c.thumbW, c.thumbH})) << c.width << "x" << c.height;
    EXPECT_FALSE(t.hasExif || t.hasIcc);
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(thumb, c.thumbW / 2, c.thumbH / 2), kGreen, 8));
  }
}

// At 1800x1200 the photo lies between the two long edges: the slide keeps its size and the preview
// is reduced, so the two files hold different images and swapped paths or sizes would show.
TEST_F(PreparePhoto, WritesTheBlobStoresFilesAndAnswersTheirPathsAndSizes) {
  const std::string jpeg = qv::testing::encodeImage(qv::testing::solidImage(1800, 1200, kBlue), ".jpg[Q=90]");
  // A file already stands under the preview's name, as after an earlier run with the same id.
  // Preparing must replace it, not fail or keep it; the JPEG signature check below proves that.
  qv::testing::writeBytes(blobs() / "Q7_prev.jpg", "an older preview");
  const json reply = prepare(photo("DSC_0001.JPG", jpeg), "Q7");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const fs::path previewFile = blobs() / "Q7_prev.jpg", slideFile = blobs() / "Q7_slide.jpg";
  EXPECT_EQ(reply["previewFile"], previewFile.string());
  EXPECT_EQ(reply["slideFile"], slideFile.string());
  EXPECT_EQ(reply["previewBytes"], fs::file_size(previewFile));
  EXPECT_EQ(reply["slideBytes"], fs::file_size(slideFile));
  // The payload counts the two generated files only. The photo's own size is reported separately
  // as fileBytes.
  EXPECT_EQ(reply["totalPayloadBytes"], fs::file_size(previewFile) + fs::file_size(slideFile));
  EXPECT_EQ(reply["fileBytes"], jpeg.size());
  EXPECT_EQ(reply["width"], 1800);
  EXPECT_EQ(reply["height"], 1200);
  EXPECT_EQ(qv::testing::readBytes(previewFile).substr(0, 3), "\xFF\xD8\xFF");
  // The two blobs and nothing else: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(blobs())) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Q7_prev.jpg", "Q7_slide.jpg"}));
}

// Sends one solid colour through each input format. The 1800 px width makes the slide a plain
// re-encode and the preview a resize, so both ways are seen.
TEST_F(PreparePhoto, EachFormatKeepsItsColours) {
  struct Case {
    const char* name;
    const char* saver;
    // How far a sample may be off: the input coding and the JPEG output each add some error, so
    // the lossless PNG gets the tightest limit.
    int tolerance;
  } cases[] = {
      {"a.jpg", ".jpg[Q=95]", 6},
      {"a.png", ".png", 4},
      {"a.webp", ".webp[Q=95]", 8},
      {"a.heic", ".heic[Q=90]", 10},
  };
  for (const auto& c : cases) {
    const std::string bytes = qv::testing::encodeImage(qv::testing::solidImage(1800, 1200, kRed), c.saver);
    // An empty result means that the installed libvips could not write the format. That counts as
    // a failure, but the loop goes on so the other formats are still tested.
    if (bytes.empty()) {
      ADD_FAILURE() << "libvips cannot write " << c.name << " here";
      continue;
    }
    const json reply = prepare(photo(c.name, bytes));
    ASSERT_EQ(reply["ok"], true) << c.name << reply.dump();
    EXPECT_EQ(reply["previewWidth"], 1600) << c.name;
    // (900, 600) is the centre of the 1800x1200 slide and (800, 533) that of the 1600x1067
    // preview.
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 900, 600), kRed, c.tolerance)) << c.name;
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(preview(), 800, 533), kRed, c.tolerance)) << c.name;
  }
}

// Untagged photos that are not plain 8-bit RGB: grey ones, and 16 bits per channel.
TEST_F(PreparePhoto, UntaggedGreyAndSixteenBitPhotosKeepTheirColours) {
  // One band only. The output must still have three, with the grey level repeated in each.
  auto grey = [] { return qv::testing::makeVipsImage(1800, 1200, 1, [](int, int, int) { return 140; }); };
  auto largeGrey = [] { return qv::testing::makeVipsImage(3600, 2400, 1, [](int, int, int) { return 140; }); };
  auto sixteenBit = [] {
    // The usual 0 to 255 range maps onto 0 to 65535, since 255 * 257 = 65535; the green level 200
    // becomes 51400. A reader that cuts off or clips the 16-bit values instead of scaling them
    // back gives a different colour.
    VipsImage* eight = qv::testing::solidImage(1800, 1200, kGreen);
    VipsImage* wide = nullptr;
    // 8-bit levels scaled to 16 bits (x 257), tagged as 16-bit RGB.
    vips_linear1(eight, &wide, 257.0, 0.0, "uchar", FALSE, nullptr);
    g_object_unref(eight);
    VipsImage* ushort = nullptr;
    // The multiplication yields floating-point samples, so they are cast to 16-bit integers before
    // saving.
    vips_cast(wide, &ushort, VIPS_FORMAT_USHORT, nullptr);
    g_object_unref(wide);
    VipsImage* tagged = nullptr;
    // Changes only how the samples are labelled; the pixel values stay as they are.
    vips_copy(ushort, &tagged, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr);
    g_object_unref(ushort);
    return tagged;
  };
  struct Case {
    const char* name;
    // The table stores functions, so each picture is made only when its turn comes. The unary plus
    // in the rows turns a lambda into this pointer type, which works only while the lambdas
    // capture nothing.
    VipsImage* (*make)();
    const char* saver;
    Rgb expected;
  };
  const Case cases[] = {
      {"grey.jpg", +grey, ".jpg[Q=95]", {140, 140, 140}},
      {"large-grey.jpg", +largeGrey, ".jpg[Q=95]", {140, 140, 140}},  // decoded at a reduced scale
      {"grey.png", +grey, ".png", {140, 140, 140}},
      {"sixteen.png", +sixteenBit, ".png", kGreen},
  };
  for (const auto& c : cases) {
    const std::string bytes = qv::testing::encodeImage(c.make(), c.saver);
    ASSERT_FALSE(bytes.empty()) << c.name;
    const json reply = prepare(photo(c.name, bytes));
    ASSERT_EQ(reply["ok"], true) << c.name << reply.dump();
    EXPECT_EQ(qv::testing::decodedHeader(slide()).bands, 3) << c.name;
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 900, 600), c.expected, 4)) << c.name;
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(preview(), 800, 533), c.expected, 4)) << c.name;
  }
}

TEST_F(PreparePhoto, TransparentPartsOfAPngBecomeWhite) {
  // Band 3 is the alpha channel: opaque for x below 200, fully transparent from there on.
  VipsImage* image = qv::testing::makeVipsImage(400, 300, 4, [](int x, int, int b) {
    if (b == 3) return x < 200 ? 255 : 0;
    // The transparent half is blue underneath as well. Dropping the alpha channel without blending
    // onto white would therefore show blue at x = 350 and fail the test.
    return kBlue[b];
  });
  const json reply = prepare(photo("logo.png", qv::testing::encodeImage(image, ".png")));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(qv::testing::decodedHeader(slide()).bands, 3);
  // A 400x300 photo is not resized, so these coordinates are those of the source, and both points
  // lie 150 px away from the boundary at x = 200.
  EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 50, 150), kBlue, 6));
  EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 350, 150), (Rgb{255, 255, 255}), 3));
}

// Adobe RGB (1998): its primaries, D65 white and a gamma of 563/256, made with lcms.
std::string adobeRgbProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  // 563 / 256 is about 2.199. The one curve serves all three channels, so it is freed once, after
  // the profile has taken its own copy.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number length = 0;
  // The first call has no buffer and only asks for the size; the second one fills the string,
  // which must already have that length.
  cmsSaveProfileToMem(profile, nullptr, &length);
  std::string bytes(length, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &length);
  cmsCloseProfile(profile);
  return bytes;
}

// sRGB's colour `rgb` as Adobe RGB values.
Rgb inAdobeRgb(const std::string& adobe, Rgb rgb) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE target = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
  // Converts in the direction opposite to the code under test: from sRGB to the profile's values,
  // which are then stored in a photo carrying that profile.
  cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, target, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  const unsigned char in[3] = {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                               static_cast<unsigned char>(rgb[2])};
  unsigned char out[3] = {};
  cmsDoTransform(transform, in, out, 1);
  cmsDeleteTransform(transform);
  cmsCloseProfile(target);
  cmsCloseProfile(srgb);
  return {out[0], out[1], out[2]};
}

// The pixel values are stored exactly as given; the profile only says how to read them. The high
// quality keeps the coding error small, so that a miss points to the colour conversion.
std::string jpegWithProfile(Rgb rgb, const std::string& profile, int width = 800, int height = 600) {
  VipsImage* image = qv::testing::solidImage(width, height, rgb);
  // The image takes ownership of the block and frees it with g_free, so it gets its own copy
  // instead of the string's memory.
  void* copy = g_memdup2(profile.data(), profile.size());
  vips_image_set_blob(image, VIPS_META_ICC_NAME, reinterpret_cast<VipsCallbackFn>(g_free), copy, profile.size());
  return qv::testing::encodeImage(image, ".jpg[Q=98]");
}

// The photo holds the Adobe RGB numbers for pure sRGB green. Only a reader that applies the
// profile gets back to (0, 255, 0); one that ignores it keeps the stored numbers.
TEST_F(PreparePhoto, AdobeRgbPhotoIsConvertedToSrgb) {
  const std::string adobe = adobeRgbProfile();
  const Rgb pureGreen{0, 255, 0};
  const Rgb stored = inAdobeRgb(adobe, pureGreen);
  // Read as sRGB, the stored values would be a dull green: the fixture shows the difference.
  ASSERT_FALSE(qv::testing::near(stored, pureGreen, 40)) << stored[0] << "," << stored[1] << "," << stored[2];
  // Decoded whole, and (3600 px) at a reduced JPEG scale.
  for (const int width : {800, 3600}) {
    const std::string jpeg = jpegWithProfile(stored, adobe, width, width * 3 / 4);
    // Makes sure that the encoder really wrote the profile; without it the photo would be untagged
    // and the test would be about something else.
    ASSERT_TRUE(qv::testing::decodedHeader(jpeg).hasIcc);

    const json reply = prepare(photo("adobe.jpg", jpeg));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    for (const std::string& image : {slide(), preview()}) {
      // For the 800x600 photo this is the centre of the slide. The picture is one solid colour, so
      // in the larger outputs the same point serves just as well.
      const Rgb got = qv::testing::pixelAt(image, 400, 300);
      EXPECT_TRUE(qv::testing::near(got, pureGreen, 6)) << width << ": " << got[0] << "," << got[1] << "," << got[2];
      EXPECT_FALSE(qv::testing::decodedHeader(image).hasIcc) << "the output is plain sRGB";
    }
  }
}

// The JPEG with `profile` as its ICC segment, whatever the bytes (libvips' saver refuses broken ones).
std::string withIccSegment(const std::string& jpeg, const std::string& profile) {
  // The identifier with its zero byte takes 12 bytes, followed by chunk number 1 and chunk count
  // 1. The length 14 is given because the literal would otherwise end at the zero byte.
  const std::string body = std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
  // A JPEG segment's length counts its own two bytes but not the marker, and is stored high byte
  // first. It must fit in 16 bits, which leaves at most 65519 bytes for the profile.
  const std::size_t length = body.size() + 2;
  const std::string segment = std::string("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + body;
  // The segment goes directly behind the two-byte start marker, ahead of all other segments.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// A profile that cannot be used must not cost the user the photo: it is still prepared, and its
// values are taken as sRGB, so the stored red comes out unchanged.
TEST_F(PreparePhoto, BrokenProfileFallsBackToSrgb) {
  // An Adobe RGB profile cut off in the middle: its header still states the whole length.
  const std::string adobe = adobeRgbProfile();
  // The larger width goes through the reduced JPEG decode, so the fallback is tested on both ways
  // of decoding.
  for (const int width : {800, 3600}) {
    const std::string jpeg =
        withIccSegment(qv::testing::encodeImage(qv::testing::solidImage(width, width * 3 / 4, kRed), ".jpg[Q=98]"),
                       adobe.substr(0, adobe.size() / 2));
    ASSERT_TRUE(qv::testing::decodedHeader(jpeg).hasIcc);
    const json reply = prepare(photo("broken-icc.jpg", jpeg));
    ASSERT_EQ(reply["ok"], true) << width << reply.dump();
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 400, 300), kRed, 6)) << width;
  }
}

// A valid 16x16 JPEG whose frame header is changed to declare width x height pixels.
std::string jpegDeclaring(int width, int height) {
  std::string jpeg = qv::testing::encodeImage(qv::testing::solidImage(16, 16, kRed), ".jpg[Q=90]");
  // Looks for the baseline frame marker, starting behind the start marker. If there is none, the
  // result is empty, and the case that uses it gets the reply for an empty file and fails.
  const auto sof = jpeg.find("\xFF\xC0", 2);
  if (sof == std::string::npos) return {};
  // After the marker come a two-byte length and one byte of precision, so the height is at offsets
  // 5 and 6 and the width at 7 and 8, high byte first. 50000 is stored as C3 50; 50000 x 50000
  // declares 2500 megapixels in a file of a few hundred bytes.
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

// An EXIF block ending in the small JPEG a camera embeds as the photo's thumbnail.
std::string exifThumbnailBlock() {
  const std::string thumbnail = qv::testing::encodeImage(qv::testing::solidImage(160, 120, kRed), ".jpg[Q=70]");
  // The filler stands where the EXIF directory would be. What matters is that the block closes
  // with the embedded JPEG's own end marker.
  const std::string body = std::string("Exif\0\0", 6) + std::string(30, 't') + thumbnail;
  const std::size_t length = body.size() + 2;
  return std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
}

std::string withExifThumbnail(const std::string& jpeg) {
  return jpeg.substr(0, 2) + exifThumbnailBlock() + jpeg.substr(2);
}

// Runs each bad file through preparing, the thumbnail and printing, which must all give the same
// reply. A file that may still be arriving is marked incomplete; one that is no photo at all is
// not.
TEST_F(PreparePhoto, BadInputIsRefusedAndNothingIsWrittenByAnyReaderOfThePhoto) {
  const std::string whole = qv::testing::encodeImage(qv::testing::solidImage(1200, 900, kGreen), ".jpg[Q=90]");
  const std::string wholeHeic = qv::testing::encodeImage(qv::testing::solidImage(1200, 900, kGreen), ".heic[Q=80]");
  // The name ends in .jpg and has a non-ASCII letter: the extension must not make a folder pass
  // for a photo, and the path must come back unchanged in the error text.
  const fs::path folder = root_.path() / "Klasör.jpg";
  fs::create_directory(folder);
  const fs::path fifo = root_.path() / "fifo.jpg";
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened it
  // before checking the file type would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The links make sure that the kind of the target is judged, not that of the link. The error
  // still names the path that was asked for.
  fs::create_symlink(folder, root_.path() / "link-to-folder.jpg");
  fs::create_symlink(fifo, root_.path() / "link-to-fifo.jpg");
  const std::string notComplete = "Fotoğraf dosyası henüz tamamlanmadı";
  const std::string notAnImage = "Fotoğraf açılamadı (bozuk ya da desteklenmeyen dosya)";
  // Only builds a path; it creates nothing, which is what the missing-file case needs.
  const auto at = [this](const char* name) { return (root_.path() / name).string(); };

  struct Case {
    const char* what;
    std::string path;
    // The whole reply is compared, so an "incomplete" key where none belongs fails the case just
    // as a wrong text does.
    json expected;
  } cases[] = {
      {"truncated jpeg",
       photo("half.jpg", whole.substr(0, whole.size() / 2)),
       {{"ok", false}, {"incomplete", true}, {"error", notComplete}}},
      {"truncated heic",
       photo("half.heic", wholeHeic.substr(0, wholeHeic.size() / 2)),
       {{"ok", false}, {"incomplete", true}, {"error", notComplete}}},
      {"empty file", photo("empty.jpg", ""), {{"ok", false}, {"incomplete", true}, {"error", notComplete}}},
      {"text named like a photo", photo("notes.jpg", std::string(400, 't')), {{"ok", false}, {"error", notAnImage}}},
      {"jpeg markers around noise",
       photo("noise.jpg", std::string("\xFF\xD8\xFF\xE0\x01\xF6", 6) + std::string(500, '\x13') + "\xFF\xD9"),
       {{"ok", false}, {"error", notAnImage}}},
      {"jpeg cut right after the thumbnail in its EXIF block (it ends in that thumbnail's end marker)",
       photo("exif-half.jpg", withExifThumbnail(whole).substr(0, 2 + exifThumbnailBlock().size())),
       {{"ok", false}, {"incomplete", true}, {"error", notComplete}}},
      {"decompression bomb",
       photo("bomb.jpg", jpegDeclaring(50000, 50000)),
       {{"ok", false}, {"error", "Fotoğraf çok büyük (en çok 200 megapiksel)"}}},
      {"folder",
       folder.string(),
       {{"ok", false}, {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + folder.string()}}},
      {"fifo",
       fifo.string(),
       {{"ok", false}, {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + fifo.string()}}},
      {"link to a folder",
       at("link-to-folder.jpg"),
       {{"ok", false}, {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + at("link-to-folder.jpg")}}},
      {"link to a fifo",
       at("link-to-fifo.jpg"),
       {{"ok", false}, {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + at("link-to-fifo.jpg")}}},
      {"missing", at("gone.jpg"), {{"ok", false}, {"error", "Fotoğraf dosyası bulunamadı: " + at("gone.jpg")}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepare(c.path), c.expected) << c.what;
    // The row's thumbnail and a print's slide read the photo as preparing does.
    EXPECT_EQ(qv::prepare::photoThumbnail(c.path), c.expected) << c.what << " (thumbnail)";
    EXPECT_EQ(printImageReply(c.path, false), c.expected) << c.what << " (print)";
    // Checked after each case, so a leftover is reported with the case that made it. No photo may
    // be prepared successfully before this loop ends.
    EXPECT_TRUE(fs::is_empty(blobs())) << c.what;
  }
  // The whole file is prepared once it has arrived.
  EXPECT_EQ(qv::prepare::photoThumbnail(photo("half.heic", wholeHeic))["ok"], true);
  EXPECT_EQ(printImageReply(photo("half.jpg", whole), false)["ok"], true);
  EXPECT_EQ(prepare(photo("half.jpg", whole))["ok"], true);
  EXPECT_EQ(prepare(photo("exif-half.jpg", withExifThumbnail(whole)))["ok"], true);
}

TEST_F(PreparePhoto, OutputsCarryNoMetadataOfThePhoto) {
  // Orientation 6 with an embedded profile: neither the EXIF block nor the profile is copied.
  std::string jpeg = qv::testing::withExifOrientation(jpegWithProfile(kBlue, adobeRgbProfile()), 6);
  const json reply = prepare(photo("meta.jpg", jpeg));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  for (const std::string& image : {slide(), preview()}) {
    const auto header = qv::testing::decodedHeader(image);
    EXPECT_FALSE(header.hasExif);
    EXPECT_FALSE(header.hasIcc);
    // Also searches the raw bytes, which catches an EXIF block that the decoded header might not
    // report.
    EXPECT_EQ(image.find("Exif"), std::string::npos);
  }
}

// Through the dispatcher, with the storage root in a temp folder.
TEST(PreparePhotoCommand, ChecksOnTheCallingThreadAndPreparesOnTheWorker) {
  // The storageRoot function below refers to this object, so it is declared before the dispatcher
  // and outlives it.
  TempFolder root;
  fs::create_directory(root.path() / "queue_blobs");
  auto channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  services.storageRoot = [&root] { return root.path(); };
  qv::prepare::registerPrepareCommand(dispatcher, services);

  // The id becomes part of the blob file names, so "../q" would lead out of the blob folder. It
  // gets the same reply as missing data.
  dispatcher.dispatchText(R"({"reqId":"bad","cmd":"preparePhoto","path":"/x.jpg","qid":"../q"})");
  const auto refused = channel->scripts();
  // Nothing is waited for here: the script must already be recorded when dispatchText returns,
  // which shows that the check does not go through the worker.
  ASSERT_EQ(refused.size(), 1u) << "a refusal is answered at once";
  // The JSON library keeps object keys in alphabetical order, so "error" comes before "ok"
  // whatever order the code set them in.
  EXPECT_EQ(refused[0],
            R"(window.__qvNativeReply && window.__qvNativeReply("bad", {"error":"Eksik veri","ok":false});)");

  const fs::path path = root.path() / "IMG 1.jpg";
  qv::testing::writeBytes(path, qv::testing::encodeImage(qv::testing::solidImage(3000, 2000, kRed), ".jpg[Q=90]"));
  dispatcher.dispatch({{"reqId", "good"}, {"cmd", "preparePhoto"}, {"path", path.string()}, {"qid", "Q1"}});
  // The count includes the refusal recorded above, so the second script is this request's reply.
  // The 60 seconds are an upper limit, not a delay.
  ASSERT_TRUE(channel->waitFor(2, std::chrono::seconds(60)));
  const json arguments = qv::testing::replyArguments(channel->scripts()[1]);
  EXPECT_EQ(arguments[0], "good");
  EXPECT_EQ(arguments[1]["ok"], true);
  EXPECT_EQ(arguments[1]["slideFile"], (root.path() / "queue_blobs" / "Q1_slide.jpg").string());
  EXPECT_EQ(arguments[1]["slideWidth"], 2560);
  EXPECT_TRUE(fs::exists(root.path() / "queue_blobs" / "Q1_prev.jpg"));
}

// With previewFirst the stored preview is announced before the reply, through the same channel;
// a photo that is refused announces nothing and leaves nothing behind.
TEST(PreparePhotoCommand, PreviewFirstAnnouncesTheStoredPreviewBeforeTheReply) {
  TempFolder root;
  const fs::path blobs = root.path() / "queue_blobs";
  fs::create_directory(blobs);
  auto channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  services.storageRoot = [&root] { return root.path(); };
  qv::prepare::registerPrepareCommand(dispatcher, services);

  const fs::path photo = root.path() / "IMG 2.jpg";
  qv::testing::writeBytes(photo, qv::testing::encodeImage(qv::testing::solidImage(3000, 2000, kRed), ".jpg[Q=90]"));
  const fs::path text = root.path() / "notes.jpg";
  qv::testing::writeBytes(text, std::string(4000, 'x'));
  struct Case {
    const char* what;
    fs::path path;
    bool announced;
  };
  // The photo runs first, so the second case also shows that a refusal is not preceded by an event
  // left over from the earlier request.
  const Case cases[] = {{"a photo", photo, true}, {"a file that is no image", text, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The channel keeps the scripts of both cases, so the new ones are counted from here.
    const std::size_t before = channel->scripts().size();
    const std::string qid = c.announced ? "Q2" : "Q3";
    dispatcher.dispatch(
        {{"reqId", qid}, {"cmd", "preparePhoto"}, {"path", c.path.string()}, {"qid", qid}, {"previewFirst", true}});
    // A photo produces two scripts, the event and then the reply; a refusal produces the reply
    // alone. The reply is therefore the last one in both cases.
    ASSERT_TRUE(channel->waitFor(before + (c.announced ? 2 : 1), std::chrono::seconds(60)));
    const auto scripts = channel->scripts();
    const json reply = qv::testing::replyArguments(scripts.back());
    ASSERT_EQ(reply[0], qid);
    if (!c.announced) {
      EXPECT_EQ(scripts.size(), before + 1) << "no event before the refusal";
      EXPECT_EQ(reply[1]["ok"], false);
      EXPECT_FALSE(fs::exists(blobs / (qid + "_prev.jpg")));
      EXPECT_FALSE(fs::exists(blobs / (qid + "_slide.jpg")));
      continue;
    }
    // The first new script must be the call to the preview hook. Were the reply sent first, its
    // place would be taken by a script of another form.
    const json event = qv::testing::hookArguments(scripts[before], "__qvPreviewStored");
    ASSERT_TRUE(event.is_array()) << scripts[before];
    // Compared as a whole, so the event carries these four fields and no others. The height is
    // 2000 * 1600 / 3000 = 1066.7, rounded to 1067.
    EXPECT_EQ(event[0], (json{{"qid", qid},
                              {"previewFile", (blobs / (qid + "_prev.jpg")).string()},
                              {"previewWidth", 1600},
                              {"previewHeight", 1067}}));
    // The reply is the one documented, whatever the order the files were made in.
    EXPECT_EQ(reply[1]["ok"], true);
    EXPECT_EQ(reply[1]["previewFile"], event[0]["previewFile"]);
    EXPECT_EQ(reply[1]["previewBytes"], static_cast<std::int64_t>(fs::file_size(blobs / (qid + "_prev.jpg"))));
    EXPECT_EQ(reply[1]["slideBytes"], static_cast<std::int64_t>(fs::file_size(blobs / (qid + "_slide.jpg"))));
    EXPECT_EQ(reply[1]["slideWidth"], 2560);
  }
}

// The row's thumbnail made straight from the photo (a published HEIC photo's preview is gone).
TEST_F(PreparePhoto, ThumbnailIsMadeUprightInSrgbFromEachFormat) {
  const std::string adobe = adobeRgbProfile();
  const Rgb pureGreen{0, 255, 0};
  struct Case {
    const char* what;
    std::string bytes;
    // For example 1800x1200 gives 160 x 106.7, so 160x107, while the 90x60 picture keeps its size
    // because thumbnails are not enlarged either.
    int width, height;  // the thumbnail's
    Rgb centre;
    int tolerance;
  } cases[] = {
      {"heic", qv::testing::encodeImage(qv::testing::solidImage(1800, 1200, kRed), ".heic[Q=90]"), 160, 107, kRed, 12},
      {"jpeg turned by its orientation", markedCornersJpeg(6, 12), 107, 160, kBlue, 12},
      {"png smaller than a thumbnail", qv::testing::encodeImage(qv::testing::solidImage(90, 60, kGreen), ".png"), 90,
       60, kGreen, 4},
      {"adobe rgb jpeg", jpegWithProfile(inAdobeRgb(adobe, pureGreen), adobe, 3600, 2700), 160, 120, pureGreen, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    // All cases use the same name with an extension that says nothing, so the format has to be
    // recognised from the content.
    const auto made = qv::prepare::photoThumbnailFile(photo("t.photo", c.bytes));
    // Ends the test on a refusal, because std::get on the other alternative would throw instead of
    // giving a readable failure.
    ASSERT_TRUE(std::holds_alternative<qv::prepare::Thumbnail>(made));
    const auto& thumb = std::get<qv::prepare::Thumbnail>(made);
    const auto header = qv::testing::decodedHeader(thumb.jpeg);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(thumb.size, (qv::prepare::Size{c.width, c.height}));
    EXPECT_FALSE(header.hasExif || header.hasIcc);
    const Rgb got = qv::testing::pixelAt(thumb.jpeg, c.width / 2, c.height / 2);
    EXPECT_TRUE(qv::testing::near(got, c.centre, c.tolerance)) << got[0] << "," << got[1] << "," << got[2];
  }
  // Orientation 6: the stored top-left (red) corner ends up top right.
  const auto turned =
      std::get<qv::prepare::Thumbnail>(qv::prepare::photoThumbnailFile(photo("o.jpg", markedCornersJpeg(6, 12))));
  // Upright, the red corner covers 720 of 2400 px, about 32 of the thumbnail's 107 columns, so x =
  // 100 lies inside it and x = 6 lies in the blue part.
  EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(turned.jpeg, 100, 5), kRed, 16));
  EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(turned.jpeg, 6, 5), kBlue, 16));
}

// Printing a published photo makes its slide again from the file: the very JPEG preparing stored.
TEST_F(PreparePhoto, PrintSlideIsTheSlidePreparingStores) {
  const std::string adobe = adobeRgbProfile();
  const struct Case {
    const char* what;
    std::string bytes;
    int width, height;  // the slide's
  } cases[] = {
      {"jpeg decoded at a reduced scale, turned by its orientation", markedCornersJpeg(6, 12), 1707, 2560},
      {"small jpeg decoded whole", markedCornersJpeg(3, 1), 300, 200},
      {"adobe rgb jpeg", jpegWithProfile(inAdobeRgb(adobe, {0, 255, 0}), adobe, 3600, 2700), 2560, 1920},
      {"heic", qv::testing::encodeImage(qv::testing::solidImage(3000, 2000, kRed), ".heic[Q=90]"), 2560, 1707},
      {"png with transparency",
       qv::testing::encodeImage(
           qv::testing::makeVipsImage(400, 300, 4,
                                      [](int x, int, int b) { return b == 3 ? (x < 200 ? 0 : 255) : kGreen[b]; }),
           ".png"),
       400, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    const std::string path = photo("p.photo", c.bytes);
    const json prepared = prepare(path);
    ASSERT_EQ(prepared["ok"], true) << prepared.dump();
    const auto made = qv::prepare::printSlideFile(path);
    ASSERT_TRUE(std::holds_alternative<qv::prepare::PhotoJpeg>(made));
    const auto& printed = std::get<qv::prepare::PhotoJpeg>(made);
    EXPECT_EQ(printed.size, (qv::prepare::Size{c.width, c.height}));
    EXPECT_EQ(prepared["slideWidth"], c.width);
    // Compares byte for byte. The plain truth check prints the message on failure, where an
    // equality check would print both JPEGs.
    EXPECT_TRUE(printed.jpeg == slide()) << "the print slide differs from the stored slide";
  }
}

// What a print gets: the stored slide while it is there, then the slide made again; the original's
// own bytes when it is asked for, refused as preparing refuses a file.
TEST_F(PreparePhoto, PrintGetsTheStoredSlideTheSlideMadeAgainOrTheOriginal) {
  const std::string jpeg = markedCornersJpeg(6, 12);
  const std::string path = photo("DSC_0001.JPG", jpeg);
  ASSERT_EQ(prepare(path)["ok"], true);
  // Must be read before the file is overwritten below, because the slide made again is later
  // compared with these bytes.
  const std::string stored = slide();
  const std::string slideFile = (blobs() / "q1_slide.jpg").string();
  // A refusal becomes a fixed word that equals none of the expected contents, so an unexpected one
  // fails the comparison instead of throwing.
  const auto image = [&](bool original, const std::string& slidePath) {
    auto got = qv::prepare::printImageFile(path, original, slidePath);
    return std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : std::string("refused");
  };
  // A stored slide is sent as it is: a different file there shows that it was read, not made.
  qv::testing::writeBytes(slideFile, "the stored slide");
  EXPECT_EQ(image(false, slideFile), "the stored slide");
  // The stored slide is still there at this point, so this also shows that asking for the original
  // takes precedence over it.
  EXPECT_EQ(image(true, slideFile), jpeg) << "the original asked for";
  fs::remove(slideFile);
  EXPECT_EQ(image(false, slideFile), stored) << "published: the slide made again";
  EXPECT_EQ(image(false, ""), stored);
  // A zero-length file exists but holds no image, so its presence alone must not be enough for it
  // to be sent.
  qv::testing::writeBytes(slideFile, "");
  EXPECT_EQ(image(false, slideFile), stored) << "an empty slide file is made again";

  const std::string half = photo("HALF.JPG", jpeg.substr(0, jpeg.size() / 2));
  const std::string missing = (root_.path() / "GONE.JPG").string();
  // The original's bytes are passed on without being re-encoded, but the file is still checked
  // first, so a half-copied photo is not sent to print.
  EXPECT_EQ(printImageReply(half, true),
            json({{"ok", false}, {"incomplete", true}, {"error", "Fotoğraf dosyası henüz tamamlanmadı"}}));
  EXPECT_EQ(printImageReply(missing, true),
            json({{"ok", false}, {"error", "Fotoğraf dosyası bulunamadı: " + missing}}));
  EXPECT_EQ(printImageReply(photo("notes.jpg", std::string(400, 't')), true)["ok"], false);
  EXPECT_EQ(printImageReply(root_.path().string(), true)["ok"], false) << "a folder";
}

TEST(PreparePhotoCommand, PhotoThumbnailAnswersTheRowsJpegFromTheWorker) {
  TempFolder root;
  auto channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  services.storageRoot = [&root] { return root.path(); };
  qv::prepare::registerPrepareCommand(dispatcher, services);

  // The request has all its fields, but the path is relative. It is refused with the same reply as
  // missing data, before any work is queued.
  dispatcher.dispatchText(R"({"reqId":"bad","cmd":"photoThumbnail","path":"IMG_1.HEIC"})");
  ASSERT_EQ(channel->scripts().size(), 1u) << "a refusal is answered at once";
  EXPECT_EQ(channel->scripts()[0],
            R"(window.__qvNativeReply && window.__qvNativeReply("bad", {"error":"Eksik veri","ok":false});)");

  const fs::path path = root.path() / "IMG_0001.HEIC";
  qv::testing::writeBytes(path, qv::testing::encodeImage(qv::testing::solidImage(600, 400, kBlue), ".heic[Q=90]"));
  dispatcher.dispatch({{"reqId", "t1"}, {"cmd", "photoThumbnail"}, {"path", path.string()}});
  ASSERT_TRUE(channel->waitFor(2, std::chrono::seconds(60)));
  const json arguments = qv::testing::replyArguments(channel->scripts()[1]);
  EXPECT_EQ(arguments[0], "t1");
  ASSERT_EQ(arguments[1]["ok"], true) << arguments.dump();
  // 600x400 is reduced to 160 x 106.7, so 160x107, and the colour is then sampled at its centre,
  // (80, 53).
  EXPECT_EQ(arguments[1]["width"], 160);
  EXPECT_EQ(arguments[1]["height"], 107);
  gsize length = 0;
  guchar* jpeg = g_base64_decode(arguments[1]["thumbB64"].get<std::string>().c_str(), &length);
  const std::string bytes(reinterpret_cast<const char*>(jpeg), length);
  g_free(jpeg);
  EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(bytes, 80, 53), kBlue, 12));
}

}  // namespace
