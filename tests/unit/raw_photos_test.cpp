/*
 * Exercises RAW photos from file to stored result, using small DNG files written for each test
 * into a temporary folder. A RAW with a large enough embedded JPEG preview is served from that
 * preview, and one without is developed; either way the slide, preview and thumbnail must come out
 * upright, while the reported size is the RAW's own. Other tests cover the orientation rules, the
 * replies for unreadable or still growing files, and the commands sent through a dispatcher, whose
 * answers a recording channel collects. Expected pictures are made separately with vips, so a
 * wrong turn in the code under test is not repeated in the expectation.
 */
#include "bridge/dispatcher.h"
#include "bridge/photo_files.h"
#include "hotfolder/finder_drop.h"
#include "hotfolder/folder_watch_inotify.h"
#include "prepare/photo_prepare_vips.h"
#include "prepare/prepare_command_vips.h"
#include "raw/raw_commands_vips.h"
#include "raw/raw_files.h"
#include "raw/raw_photo_vips.h"
#include "raw/raw_reader_libraw.h"
#include "support/dng_fixture.h"
#include "support/test_images.h"
#include "temp_folder.h"
#include "vips_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::DngFixture;
using qv::testing::Rgb;
using qv::testing::TempFolder;

// Each marker colour is led by a different channel with a gap of at least 170 to the others, so
// the small errors of JPEG coding cannot make one pass for another.
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kGreen{30, 200, 30};
constexpr Rgb kBlue{30, 30, 220};

// A camera's preview as stored (before the RAW's orientation turns it): red in its top-left corner,
// green in its top-right one, blue elsewhere.
std::string markedPreview(int width, int height) {
  // The corners are squares of a quarter of the height, 500 pixels for a 3000x2000 preview. Two
  // different colours are needed: with only one marked corner, some mirrored pictures would look
  // the same as turned ones.
  const int corner = height / 4;
  VipsImage* image = qv::testing::makeVipsImage(width, height, 3, [=](int x, int y, int b) {
    if (y < corner && x < corner) return kRed[b];
    if (y < corner && x >= width - corner) return kGreen[b];
    return kBlue[b];
  });
  return qv::testing::encodeImage(image, ".jpg[Q=92]");
}

// The stored preview turned upright by hand (vips' rotations are clockwise) and made `width` x
// `height`, as a JPEG.
std::string turnedByHand(const std::string& jpeg, int orientation, int width, int height) {
  qv::testing::startVipsForTests();
  // vips does not copy the buffer, and it computes pixels only when they are needed, so jpeg has
  // to stay alive until the result has been encoded below.
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  VipsImage* turned = nullptr;
  // Orientation 6 needs a quarter turn clockwise, 8 a quarter turn the other way and 3 a half
  // turn. The mirrored orientations are not handled: they would get no turn at all.
  const VipsAngle angle = orientation == 6   ? VIPS_ANGLE_D90
                          : orientation == 8 ? VIPS_ANGLE_D270
                          : orientation == 3 ? VIPS_ANGLE_D180
                                             : VIPS_ANGLE_D0;
  vips_rot(image, &turned, angle, nullptr);
  // The turned image holds its own reference to its source, so the local one can be dropped before
  // any pixel has been computed.
  g_object_unref(image);
  VipsImage* sized = nullptr;
  // The two scales are separate because rounding makes them differ slightly: from 3000x2000 to
  // 2560x1707 they are 0.85333 and 0.8535. They are taken from the image after the turn, when
  // width and height have already changed places.
  vips_resize(turned, &sized, static_cast<double>(width) / vips_image_get_width(turned), "vscale",
              static_cast<double>(height) / vips_image_get_height(turned), nullptr);
  g_object_unref(turned);
  return qv::testing::encodeImage(sized, ".jpg[Q=95]");
}

// The largest difference of one channel, averaged over a grid of points, between two images of the
// same size.
double meanDifference(const std::string& a, const std::string& b, int width, int height) {
  double total = 0;
  int count = 0;
  // For 2560x1707 the steps are 284 and 189, giving 9 columns and 10 rows, so 90 points and 270
  // channel values. Both sides have to be at least 9 pixels, or a step becomes 0 and the loop does
  // not advance.
  for (int y = 5; y < height; y += height / 9)
    for (int x = 5; x < width; x += width / 9) {
      const Rgb p = qv::testing::pixelAt(a, x, y), q = qv::testing::pixelAt(b, x, y);
      for (int c = 0; c < 3; ++c) total += std::abs(p[c] - q[c]);
      count += 3;
    }
  return total / count;
}

// Gives each test its own temporary folder, with a queue_blobs folder inside it for the stored
// pictures. The helpers write a RAW there, prepare it and read back the results by qid; the
// default qid is the same everywhere, so a second prepare in one test uses the same file names as
// the first.
class RawPhotos : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(blobs()); }
  fs::path blobs() const { return root_.path() / "queue_blobs"; }
  std::string dng(const std::string& name, const DngFixture& fixture) {
    const std::string path = (root_.path() / name).string();
    // A failed write is only recorded here and does not stop the test, because a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(qv::testing::writeDng(path, fixture));
    return path;
  }
  json prepare(const std::string& path, const std::string& qid = "q1") {
    return qv::raw::prepareRawPhoto(blobs(), {path, qid});
  }
  std::string slide(const std::string& qid = "q1") { return qv::testing::readBytes(blobs() / (qid + "_slide.jpg")); }
  std::string preview(const std::string& qid = "q1") { return qv::testing::readBytes(blobs() / (qid + "_prev.jpg")); }

  TempFolder root_;
};

TEST(RawRules, RawExtensionsInAnyCaseAndNothingElse) {
  for (const char* name : {"a.cr2", "A.CR3", "x.Nef", "x.nrw", "x.arw", "x.srf", "x.sr2", "x.raf", "x.orf", "x.rw2",
                           "x.pef", "x.DNG", "x.3fr", "x.iiq", "x.X3F", "/home/u/Çekim/IMG_1.NEF"})
    EXPECT_TRUE(qv::bridge::hasRawExtension(name)) << name;
  // The near misses show that the whole last extension counts: a.dng.jpg is a JPEG, cr2 without a
  // dot has no extension, and cr22 is not matched by its beginning.
  for (const char* name : {"a.jpg", "a.heic", "cr2", "a.cr", "a.cr22", "a.dng.jpg", "a.", "", "a.tif"})
    EXPECT_FALSE(qv::bridge::hasRawExtension(name)) << name;
}

TEST(RawRules, LibrawsFlipIsTheInverseOfItsReadingOfExifOrientation) {
  // dcraw reads an EXIF orientation o as flip "50132467"[o & 7].
  for (int orientation = 1; orientation <= 8; ++orientation) {
    // Orientation 8 wraps to index 0 and reads flip 5, while 6 reads flip 6 and 3 reads flip 3.
    // The eight flips are all different, so the way back is unambiguous.
    const int flip = "50132467"[orientation & 7] - '0';
    EXPECT_EQ(qv::raw::exifOrientationOfFlip(flip), orientation) << flip;
  }
  // Flips outside 0 to 7 fall back to orientation 1, which means no turn.
  EXPECT_EQ(qv::raw::exifOrientationOfFlip(-1), 1);
  EXPECT_EQ(qv::raw::exifOrientationOfFlip(9), 1);
}

TEST(RawRules, OrientationSegmentReplacesTheJpegsOwnExif) {
  const std::string plain = markedPreview(64, 48);
  const std::string tagged = qv::testing::withExifOrientation(plain, 3);
  // One input has no EXIF and the other already says 3. Both have to read back as 6, so an
  // existing orientation must not win over the new one.
  for (const std::string& jpeg : {plain, tagged}) {
    const auto turned = qv::raw::jpegWithOrientation(jpeg, 6);
    ASSERT_TRUE(turned);
    qv::testing::startVipsForTests();
    VipsImage* image = vips_image_new_from_buffer(turned->data(), turned->size(), "", nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(vips_image_get_orientation(image), 6);
    // The image reads from the bytes in turned, so it is released while they still exist.
    g_object_unref(image);
    // The image data after the segments is the same.
    EXPECT_EQ(turned->substr(turned->size() - 200), jpeg.substr(jpeg.size() - 200));
  }
  EXPECT_FALSE(qv::raw::jpegWithOrientation("not a jpeg", 6));
  EXPECT_FALSE(qv::raw::jpegWithOrientation(plain.substr(0, 30), 6)) << "segments cut short";
  EXPECT_TRUE(qv::raw::isWholeJpeg(plain));
  // A few zero bytes after the end marker are accepted as padding, while a file that lost its last
  // 100 bytes, and the marker with them, is not whole.
  EXPECT_TRUE(qv::raw::isWholeJpeg(plain + std::string(4, '\0')));
  EXPECT_FALSE(qv::raw::isWholeJpeg(plain.substr(0, plain.size() - 100)));
}

// Slide and preview come from the full-size embedded preview, upright by the RAW's orientation,
// as the preview turned by hand looks.
TEST_F(RawPhotos, FullSizePreviewMakesSlideAndPreviewUpright) {
  for (const int orientation : {1, 6, 8, 3}) {
    SCOPED_TRACE(orientation);
    DngFixture fixture;
    fixture.orientation = orientation;
    // The preview is larger than the RAW's own 600x400, so the slide's size can only come from the
    // preview and the reported width and height only from the RAW.
    fixture.previewWidth = 3000;
    fixture.previewHeight = 2000;
    fixture.previewJpeg = markedPreview(3000, 2000);
    const std::string path = dng("IMG_" + std::to_string(orientation) + ".DNG", fixture);
    const json reply = prepare(path);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const bool turned = orientation == 6 || orientation == 8;
    // 3000x2000 fitted to 2560 gives 2560x1707, and fitted to 1600 gives 1600x1067. Orientations 6
    // and 8 swap the sides; 3 turns the picture but keeps them.
    const int slideW = turned ? 1707 : 2560, slideH = turned ? 2560 : 1707;
    EXPECT_EQ(reply["slideWidth"], slideW);
    EXPECT_EQ(reply["slideHeight"], slideH);
    EXPECT_EQ(reply["previewWidth"], turned ? 1067 : 1600);
    EXPECT_EQ(reply["previewHeight"], turned ? 1600 : 1067);
    // The photo's size is the RAW's own, upright.
    EXPECT_EQ(reply["width"], turned ? 400 : 600);
    EXPECT_EQ(reply["height"], turned ? 600 : 400);
    EXPECT_EQ(reply["fileBytes"], static_cast<std::int64_t>(fs::file_size(path)));

    const std::string byHand = turnedByHand(fixture.previewJpeg, orientation, slideW, slideH);
    // The limit leaves room for two different resizes and JPEG codings, but not for a wrong turn.
    // A marked corner covers 6 of the 90 grid points, and red where blue belongs differs by 380
    // over three channels, so one misplaced red corner alone adds 6 * 380 / 270, about 8.4.
    EXPECT_LT(meanDifference(slide(), byHand, slideW, slideH), 4.0);
    const auto header = qv::testing::decodedHeader(slide());
    EXPECT_FALSE(header.hasExif) << "no orientation left to apply twice";
    EXPECT_FALSE(header.hasIcc) << "plain sRGB";
    // The red corner is at the top left only when nothing is turned; for the other orientations
    // the comparison above does this work and the second half of the condition lets them pass.
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 5, 5), kRed, 12) || orientation != 1);
  }
}

// A preview between the preview's and the slide's long edge makes both, the slide as large as it.
TEST_F(RawPhotos, SmallerPreviewMakesASlideOfItsOwnSize) {
  DngFixture fixture;
  // 1800 lies between the two edges of 1600 and 2560. The slide is not enlarged and stays at 1800,
  // while the preview is scaled down: 1200 * 1600 / 1800 = 1066.67, rounded to 1067.
  fixture.previewWidth = 1800;
  fixture.previewHeight = 1200;
  fixture.previewJpeg = markedPreview(1800, 1200);
  const json reply = prepare(dng("IMG_2.dng", fixture));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["slideWidth"], 1800);
  EXPECT_EQ(reply["slideHeight"], 1200);
  EXPECT_EQ(reply["previewWidth"], 1600);
  EXPECT_EQ(reply["previewHeight"], 1067);
  EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(slide(), 1795, 5), kGreen, 12));
}

// Without a JPEG preview large enough, the RAW is developed at half size with the camera's white
// balance: the scene's reddish left and bluish right half, brighter at the top, upright.
TEST_F(RawPhotos, RawWithoutUsablePreviewIsDevelopedUpright) {
  for (const int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    DngFixture fixture;
    fixture.orientation = orientation;
    const json reply = prepare(dng("IMG_" + std::to_string(orientation) + ".dng", fixture));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const bool turned = orientation == 6;
    // Half of 600x400 is 300x200, below the slide's edge, so it is stored without enlarging. The
    // reported width stays that of the full sensor.
    EXPECT_EQ(reply["slideWidth"], turned ? 200 : 300);
    EXPECT_EQ(reply["slideHeight"], turned ? 300 : 200);
    EXPECT_EQ(reply["width"], turned ? 400 : 600);
    // The sensor's top-left (reddish, bright) part is upright top-right when turned by 6.
    const Rgb topLeftOfSensor = qv::testing::pixelAt(slide(), turned ? 190 : 20, turned ? 20 : 20);
    const Rgb otherSide = qv::testing::pixelAt(slide(), turned ? 190 : 280, turned ? 280 : 20);
    EXPECT_GT(topLeftOfSensor[0], topLeftOfSensor[2] + 30) << topLeftOfSensor[0] << "," << topLeftOfSensor[2];
    EXPECT_GT(otherSide[2], otherSide[0] + 30) << otherSide[0] << "," << otherSide[2];
    EXPECT_FALSE(qv::testing::decodedHeader(slide()).hasIcc);
  }
}

TEST_F(RawPhotos, ThumbnailAndFacesReadTheSamePreview) {
  DngFixture fixture;
  fixture.orientation = 6;
  fixture.previewWidth = 3000;
  fixture.previewHeight = 2000;
  fixture.previewJpeg = markedPreview(3000, 2000);
  // The name ends in .NEF although the content is a DNG: the extension only has to be a RAW one,
  // and the content decides how it is read.
  const std::string path = dng("IMG_9.NEF", fixture);
  const json thumb = qv::raw::rawPhotoThumbnail(path);
  ASSERT_EQ(thumb["ok"], true) << thumb.dump();
  // The thumbnail's long edge is 160 and the short one is 2000 * 160 / 3000 = 106.67, rounded to
  // 107. Width and height are swapped because the orientation is 6.
  EXPECT_EQ(thumb["width"], 107);
  EXPECT_EQ(thumb["height"], 160);
  qv::raw::RawPhoto raw;
  auto file = qv::raw::rawAsPhotoFile(path, qv::prepare::kPreviewEdge, raw);
  // The later std::get would throw on another alternative, so the test stops here if the RAW did
  // not yield a picture in memory.
  ASSERT_TRUE(std::holds_alternative<qv::raw::PhotoInMemory>(file));
  auto pixels = qv::prepare::photoPixelsFile(std::get<qv::raw::PhotoInMemory>(file).path(), qv::prepare::kPreviewEdge);
  ASSERT_TRUE(std::holds_alternative<qv::prepare::RgbPixels>(pixels));
  EXPECT_EQ(std::get<qv::prepare::RgbPixels>(pixels).width, 1067);
  EXPECT_EQ(std::get<qv::prepare::RgbPixels>(pixels).height, 1600);
}

// Two kinds of refusal are kept apart. A file that may still be growing, even an empty one, is
// answered with incomplete set to true, so a caller can try again later; a file that waiting
// cannot help gets an error without that field.
TEST_F(RawPhotos, BadInputFailsOrWaitsWithAClearMessage) {
  DngFixture whole;
  whole.previewWidth = 3000;
  whole.previewHeight = 2000;
  whole.previewJpeg = markedPreview(3000, 2000);
  const std::string truncated = dng("cut.dng", whole);
  ASSERT_TRUE(qv::testing::truncateFile(truncated, static_cast<long long>(fs::file_size(truncated)) - 5000));
  const std::string jpegAsNef = (root_.path() / "IMG_3.NEF").string();
  qv::testing::writeBytes(jpegAsNef, markedPreview(800, 600));
  const std::string text = (root_.path() / "notes.cr2").string();
  qv::testing::writeBytes(text, std::string(10000, 'x'));
  const std::string empty = (root_.path() / "empty.arw").string();
  qv::testing::writeBytes(empty, "");
  fs::create_directory(root_.path() / "folder.dng");
  DngFixture huge;
  // 20000 * 12000 is 240 million pixels, over the limit of 200 million.
  huge.width = 20000;
  huge.height = 12000;
  huge.declaredOnly = true;
  const std::string tooLarge = dng("huge.dng", huge);
  DngFixture unknownCamera = whole;
  unknownCamera.dng = false;
  const std::string unknown = dng("unknown.nef", unknownCamera);

  const json notRaw = {{"ok", false}, {"error", "RAW dosyası okunamadı: " + jpegAsNef}};
  const struct {
    std::string path;
    json reply;
  } cases[] = {
      {jpegAsNef, notRaw},
      {text, {{"ok", false}, {"error", "RAW dosyası okunamadı: " + text}}},
      {unknown, {{"ok", false}, {"error", "RAW dosyası okunamadı: " + unknown}}},
      {empty, {{"ok", false}, {"incomplete", true}, {"error", "Fotoğraf dosyası henüz tamamlanmadı"}}},
      {truncated, {{"ok", false}, {"incomplete", true}, {"error", "Fotoğraf dosyası henüz tamamlanmadı"}}},
      {(root_.path() / "gone.dng").string(),
       {{"ok", false}, {"error", "Fotoğraf dosyası bulunamadı: " + (root_.path() / "gone.dng").string()}}},
      {(root_.path() / "folder.dng").string(),
       {{"ok", false},
        {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + (root_.path() / "folder.dng").string()}}},
      {tooLarge, {{"ok", false}, {"error", "Fotoğraf çok büyük (en çok 200 megapiksel)"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepare(c.path), c.reply) << c.path;
    // The thumbnail has to refuse with exactly the same reply as the preparation, so that both
    // commands describe one file alike.
    EXPECT_EQ(qv::raw::rawPhotoThumbnail(c.path), c.reply) << c.path;
  }
  // Cut anywhere (a copy still running), the RAW waits.
  const json waits = {{"ok", false}, {"incomplete", true}, {"error", "Fotoğraf dosyası henüz tamamlanmadı"}};
  const std::string whole_ = dng("whole.dng", whole);
  const auto size = static_cast<long long>(fs::file_size(whole_));
  // The cuts fall in different parts of the file, down to a single missing byte, and each has to
  // give the waiting reply instead of a read error.
  for (const long long cut : {size / 10, size / 2, size * 9 / 10, size - 1}) {
    const std::string path = (root_.path() / ("cut" + std::to_string(cut) + ".dng")).string();
    fs::copy_file(whole_, path);
    ASSERT_TRUE(qv::testing::truncateFile(path, cut));
    EXPECT_EQ(prepare(path), waits) << cut << " of " << size;
  }
  // This holds only while every prepare in this test is refused; a successful one added above
  // would leave its pictures here.
  EXPECT_TRUE(fs::is_empty(blobs())) << "nothing is stored for a refused RAW";
}

// The commands take RAW paths through the RAW reader and every other path as before.
TEST(RawCommands, RawPathsGoToTheRawReaderOthersAsBefore) {
  TempFolder root;
  fs::create_directory(root.path() / "queue_blobs");
  auto channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::bridge::Services services;
  // The callback keeps a reference to root, which is declared first and so destroyed last, after
  // the dispatcher and the services that may still call it.
  services.storageRoot = [&root] { return root.path(); };
  qv::prepare::registerPrepareCommand(dispatcher, services);
  qv::raw::registerRawCommands(dispatcher, services);

  DngFixture fixture;
  fixture.previewWidth = 3000;
  fixture.previewHeight = 2000;
  fixture.previewJpeg = markedPreview(3000, 2000);
  const std::string raw = (root.path() / "IMG_1.CR2").string();
  ASSERT_TRUE(qv::testing::writeDng(raw, fixture));
  const std::string jpeg = (root.path() / "IMG_1.JPG").string();
  // The JPEG holds the same picture as the RAW's preview, so only the reported width tells which
  // reader answered: 600 for the RAW, 3000 for the JPEG.
  qv::testing::writeBytes(jpeg, fixture.previewJpeg);

  dispatcher.dispatchText(R"({"reqId":"bad","cmd":"preparePhoto","path":"x.dng","qid":"q"})");
  ASSERT_EQ(channel->scripts().size(), 1u) << "a refusal is answered at once";
  // The keys appear in alphabetical order because nlohmann::json sorts them, so error comes before
  // ok in the text.
  EXPECT_EQ(channel->scripts()[0],
            R"(window.__qvNativeReply && window.__qvNativeReply("bad", {"error":"Eksik veri","ok":false});)");
  dispatcher.dispatch(
      {{"reqId", "raw"}, {"cmd", "preparePhoto"}, {"path", raw}, {"qid", "Q1"}, {"previewFirst", true}});
  // Three scripts are expected by now: the refusal, the announcement of the stored preview that
  // previewFirst asked for, and the reply. Each request waits for its answer before the next is
  // sent, which keeps the indexes below fixed.
  ASSERT_TRUE(channel->waitFor(3, std::chrono::seconds(60)));
  EXPECT_NE(channel->scripts()[1].find("window.__qvPreviewStored"), std::string::npos) << "announced first";
  json answer = qv::testing::replyArguments(channel->scripts()[2]);
  // Argument 0 of the reply call is the reqId and argument 1 is the reply object.
  EXPECT_EQ(answer[1]["ok"], true);
  EXPECT_EQ(answer[1]["width"], 600);
  dispatcher.dispatch({{"reqId", "jpg"}, {"cmd", "preparePhoto"}, {"path", jpeg}, {"qid", "Q2"}});
  ASSERT_TRUE(channel->waitFor(4, std::chrono::seconds(60)));
  answer = qv::testing::replyArguments(channel->scripts()[3]);
  EXPECT_EQ(answer[1]["width"], 3000) << "a JPEG is the JPEG reader's";
  dispatcher.dispatch({{"reqId", "thumb"}, {"cmd", "photoThumbnail"}, {"path", raw}});
  ASSERT_TRUE(channel->waitFor(5, std::chrono::seconds(60)));
  answer = qv::testing::replyArguments(channel->scripts()[4]);
  EXPECT_EQ(answer[1]["ok"], true);
  EXPECT_EQ(answer[1]["width"], 160);
}

// Each watch request says whether drops take RAW files; a refused one changes nothing.
TEST(RawCommands, WatchRequestSetsWhetherDropsTakeRaw) {
  TempFolder folder;
  auto channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  qv::hotfolder::registerFolderWatchCommand(dispatcher);
  const json withRaw = json::array({"heic", "raw"});
  dispatcher.dispatch({{"reqId", "1"}, {"cmd", "watchHotFolder"}, {"path", folder.str()}, {"alsoExtensions", withRaw}});
  // Read straight after dispatch without waiting for the reply, so the setting has to change
  // before dispatch returns. It is kept outside the dispatcher, and the steps of this test build
  // on each other.
  EXPECT_TRUE(qv::hotfolder::dropsTakeRaw());
  // The numeric path makes this request invalid. Its empty extension list would turn RAW off if it
  // were applied before the path is checked.
  dispatcher.dispatch({{"reqId", "2"}, {"cmd", "watchHotFolder"}, {"path", 7}, {"alsoExtensions", json::array()}});
  EXPECT_TRUE(qv::hotfolder::dropsTakeRaw()) << "a refused request changes nothing";
  // An empty path is accepted, unlike the number above, and leaving out alsoExtensions counts as
  // not taking RAW. This also leaves the setting off for tests that run later in the same process.
  dispatcher.dispatch({{"reqId", "3"}, {"cmd", "watchHotFolder"}, {"path", ""}});
  EXPECT_FALSE(qv::hotfolder::dropsTakeRaw());
  // All three requests get an answer, including the refused one.
  ASSERT_TRUE(channel->waitFor(3, std::chrono::seconds(5)));
}

}  // namespace
