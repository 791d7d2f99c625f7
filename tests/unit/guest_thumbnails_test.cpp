// The reference service's thumbnails for the guests' grid, with its real binary on loopback: made from
// the preview at upload, fitted and never turned, listed with each photo, replaced when the photo is sent
// again, and made on the first request (once) for a photo stored before.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/photo_sender.h"
#include "support/upload_service_process.h"
#include "vips_images.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qv::test::SentPhoto;
using qv::test::UploadServiceProcess;
using qv::testing::Rgb;

constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kBlue{30, 40, 210};

// An upright JPEG preview of one colour; `orientation` writes that EXIF tag into it (a preview is
// already upright, so the tag must not turn its thumbnails).
std::string jpegPreview(int width, int height, Rgb colour, int orientation = 0) {
  VipsImage* image = qv::testing::solidImage(width, height, colour);
  if (orientation != 0) {
    VipsImage* tagged = nullptr;
    vips_copy(image, &tagged, nullptr);
    g_object_unref(image);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, orientation);
    image = tagged;
  }
  return qv::testing::encodeImage(image, ".jpg[Q=90]");
}

int orientationOf(const std::string& jpeg) {
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  if (!image) return -1;
  int orientation = 1;
  if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0)
    vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation);
  g_object_unref(image);
  return orientation;
}

struct Stamp {
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const Stamp& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<Stamp> stampOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Stamp{info.st_ino, info.st_mtim};
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GuestThumbnailsTest : public ::testing::Test {
 protected:
  httplib::Client client() {
    httplib::Client cli(service->baseUrl());
    cli.set_read_timeout(std::chrono::seconds(30));
    return cli;
  }

  std::int64_t send(const std::string& name, const std::string& preview) {
    SentPhoto photo;
    photo.eventSlug = "dugun";
    photo.localFilename = name;
    photo.preview = preview;
    photo.slide = preview;
    return qv::test::sendPhoto(service->baseUrl(), photo);
  }

  Json listed(std::int64_t id) {
    auto result = client().Get("/api.php?action=event_photos&event_slug=dugun&limit=100");
    EXPECT_TRUE(result && result->status == 200);
    if (!result) return {};
    const Json answer = Json::parse(result->body);
    for (const auto& photo : answer["photos"]) {
      if (photo["id"] == id) return photo;
    }
    ADD_FAILURE() << "photo " << id << " is not listed";
    return {};
  }

  // The image behind a list's thumbnail address.
  std::string fetch(const std::string& url, const std::string& type = "image/webp") {
    auto result = client().Get(url);
    EXPECT_TRUE(result);
    if (!result) return {};
    EXPECT_EQ(result->status, 200) << url;
    EXPECT_EQ(result->get_header_value("Content-Type"), type) << url;
    return result->body;
  }

  fs::path photoDir(std::int64_t id) { return service->dataDir() / "dugun" / std::to_string(id); }

  std::unique_ptr<UploadServiceProcess> service = std::make_unique<UploadServiceProcess>();
};

TEST_F(GuestThumbnailsTest, MadeAtUploadFittedNeverTurnedAndListedWithEachPhoto) {
  struct Case {
    const char* name;
    int width, height, orientation;
    int small[2], large[2];
  };
  const std::vector<Case> cases = {
      {"landscape", 1600, 1067, 0, {480, 320}, {960, 640}},
      {"portrait", 1067, 1600, 0, {320, 480}, {640, 960}},
      // Upright already: a left-over tag does not turn it.
      {"tagged", 1600, 1000, 6, {480, 300}, {960, 600}},
      // Never enlarged.
      {"small", 600, 400, 0, {480, 320}, {600, 400}},
      {"tiny", 300, 200, 0, {300, 200}, {300, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string preview = jpegPreview(c.width, c.height, kRed, c.orientation);
    if (c.orientation != 0) ASSERT_EQ(orientationOf(preview), c.orientation);
    const std::int64_t id = send(std::string(c.name) + ".jpg", preview);
    ASSERT_GT(id, 0);
    // On disk before the upload was answered.
    EXPECT_TRUE(fs::is_regular_file(photoDir(id) / "thumb_480.webp"));
    EXPECT_TRUE(fs::is_regular_file(photoDir(id) / "thumb_960.webp"));

    const Json photo = listed(id);
    ASSERT_TRUE(photo.contains("thumbnails"));
    const Json& thumbnails = photo["thumbnails"];
    ASSERT_EQ(thumbnails.size(), 2u);
    EXPECT_EQ(thumbnails[0]["size"], 480);
    EXPECT_EQ(thumbnails[1]["size"], 960);
    // The existing members are as they were; the thumbnails share the photo's version.
    const std::string previewUrl = photo["preview"];
    const auto at = previewUrl.find("size=preview");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(thumbnails[0]["url"], std::string(previewUrl).replace(at, 12, "size=thumb_480"));
    EXPECT_EQ(thumbnails[1]["url"], std::string(previewUrl).replace(at, 12, "size=thumb_960"));

    for (int i = 0; i < 2; ++i) {
      const auto* size = i == 0 ? c.small : c.large;
      const std::string bytes = fetch(thumbnails[i]["url"]);
      const auto decoded = qv::testing::decodedHeader(bytes);
      EXPECT_EQ(decoded.width, size[0]);
      EXPECT_EQ(decoded.height, size[1]);
      // Nothing tells a browser to turn it.
      EXPECT_EQ(orientationOf(bytes), 1);
    }
    auto image = client().Get(thumbnails[0]["url"].get<std::string>());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_TRUE(qv::testing::near(qv::testing::pixelAt(image->body, 10, 10), kRed, 12));
  }
}

TEST_F(GuestThumbnailsTest, ReplacedWhenThePhotoIsSentAgain) {
  const std::int64_t id = send("IMG_0001.JPG", jpegPreview(1600, 1067, kRed));
  ASSERT_GT(id, 0);
  const Json before = listed(id);
  const std::string oldUrl = before["thumbnails"][0]["url"];
  ASSERT_TRUE(qv::testing::near(qv::testing::pixelAt(fetch(oldUrl), 5, 5), kRed, 12));

  // The photographer re-exports it: another colour, now portrait.
  ASSERT_EQ(send("IMG_0001.JPG", jpegPreview(1067, 1600, kBlue)), id);
  const Json after = listed(id);
  const std::string newUrl = after["thumbnails"][0]["url"];
  EXPECT_NE(newUrl, oldUrl);
  for (const std::string& url : {newUrl, after["thumbnails"][1]["url"].get<std::string>()}) {
    const std::string bytes = fetch(url);
    // WebP's halved chroma moves a saturated blue by up to about 50; the earlier red is much farther.
    const Rgb seen = qv::testing::pixelAt(bytes, 5, 5);
    EXPECT_TRUE(qv::testing::near(seen, kBlue, 56)) << url << ": " << seen[0] << "," << seen[1] << "," << seen[2];
    EXPECT_GT(qv::testing::decodedHeader(bytes).height, qv::testing::decodedHeader(bytes).width) << url;
  }

  // Sent again with a preview libvips cannot read: the old thumbnails go, and the addresses show the
  // preview itself rather than a picture of the earlier one.
  const std::string unreadable = std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'x');
  ASSERT_EQ(send("IMG_0001.JPG", unreadable), id);
  EXPECT_FALSE(fs::exists(photoDir(id) / "thumb_480.webp"));
  EXPECT_FALSE(fs::exists(photoDir(id) / "thumb_960.webp"));
  const Json last = listed(id);
  EXPECT_EQ(fetch(last["thumbnails"][0]["url"], "image/jpeg"), unreadable);
  EXPECT_EQ(fetch(last["thumbnails"][1]["url"], "image/jpeg"), unreadable);
}

TEST_F(GuestThumbnailsTest, APhotoStoredBeforeGetsThemOnTheFirstRequestOnce) {
  // A data folder written before the service made thumbnails: images and fields only.
  service.reset();
  const fs::path data = fs::path(::testing::TempDir()) / ("thumbs-before-" + std::to_string(::getpid()));
  fs::remove_all(data);
  const fs::path dir = data / "dugun" / "7";
  fs::create_directories(dir);
  std::ofstream(dir / "preview.jpg", std::ios::binary) << jpegPreview(1600, 900, kBlue);
  std::ofstream(dir / "slide.jpg", std::ios::binary) << jpegPreview(2560, 1440, kBlue);
  std::ofstream(dir / "fields.json") << R"({"fields":{"event_slug":"dugun","faces_json":"[]"}})";
  service = std::make_unique<UploadServiceProcess>(data);

  const Json photo = listed(7);
  ASSERT_EQ(photo["thumbnails"].size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "thumb_480.webp"));

  // Several guests at once: each gets the thumbnail, and it is made once.
  std::vector<std::string> seen(6);
  {
    std::vector<std::thread> guests;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      guests.emplace_back([&, i] {
        httplib::Client cli(service->baseUrl());
        cli.set_read_timeout(std::chrono::seconds(30));
        auto result = cli.Get(photo["thumbnails"][i % 2]["url"].get<std::string>());
        if (result && result->status == 200) seen[i] = result->body;
      });
    }
    for (auto& guest : guests) guest.join();
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], readAll(dir / (i % 2 == 0 ? "thumb_480.webp" : "thumb_960.webp"))) << i;
  }
  const auto decoded = qv::testing::decodedHeader(seen[0]);
  EXPECT_EQ(decoded.width, 480);
  EXPECT_EQ(decoded.height, 270);

  const auto small = stampOf(dir / "thumb_480.webp");
  const auto large = stampOf(dir / "thumb_960.webp");
  ASSERT_TRUE(small && large);
  fetch(photo["thumbnails"][0]["url"]);
  fetch(photo["thumbnails"][1]["url"]);
  EXPECT_TRUE(*stampOf(dir / "thumb_480.webp") == *small);
  EXPECT_TRUE(*stampOf(dir / "thumb_960.webp") == *large);
  // The photo's version (its addresses) stays: the thumbnails are not part of it.
  EXPECT_EQ(listed(7)["preview"], photo["preview"]);

  // Kept across a restart.
  service->restart();
  fetch(listed(7)["thumbnails"][0]["url"]);
  EXPECT_TRUE(*stampOf(dir / "thumb_480.webp") == *small);
  service.reset();
  fs::remove_all(data);
}

}  // namespace
