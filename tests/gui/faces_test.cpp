// Faces found by the station for the page in the real web view: the station prepares the photo
// ("preparePhoto") and finds the faces in its stored upright preview ("findFaces"); the page makes
// "facesJson" of them. The photos are face-api's sample photos (web/node_modules, installed by
// scripts/setup); their faces were counted and boxed by eye for the table below, and face-api
// itself, run in node, is the oracle the station's numbers are held against.

#include "harness.h"
#include "support/descriptor_distance.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

fs::path samplePhotos() { return sourceDir() / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo"; }

// Loads the page's bridge and face modules once; `facesOf(path)` has the station prepare the photo
// and find its faces as the page asks for them, and returns the page's answer with the faces parsed.
constexpr const char* kSetUp = R"JS(
  if (!window.__facesOf) {
    const { createBridge, stationPost } = await import('qvapp://local/js/native/bridge.js');
    const { createNativePreparer } = await import('qvapp://local/js/native/prepare.js');
    const { createStationFaces } = await import('qvapp://local/js/native/faces.js');
    const bridge = createBridge({ post: stationPost(window) });
    const hooks = {};
    bridge.install(hooks);
    const recordReply = window.__qvNativeReply;
    window.__qvNativeReply = (reqId, payload) => hooks.__qvNativeReply(reqId, payload) || recordReply(reqId, payload);
    const preparer = createNativePreparer({ bridge });
    const faces = createStationFaces({ bridge });
    let seq = 0;
    window.__facesOf = async (path) => {
      seq += 1;
      const r = await preparer.prepare({ path, qid: `faces-${seq}` });
      if (!r.ok) throw new Error(r.error);
      const found = await faces.find({ previewFile: r.previewFile });
      return { ...found, faces: JSON.parse(found.facesJson) };
    };
  }
)JS";

json facesOf(GuiHarness& h, const fs::path& photo) {
  return h.callAsync(std::string(kSetUp) + "return await window.__facesOf(" + json(photo.string()).dump() + ");",
                     120000);
}

struct Box {
  double x0, y0, x1, y1;  // fractions of the image
  bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
};

Box boxOf(const json& face) {
  const auto& b = face.at("box");
  return {b[0].get<double>(), b[1].get<double>(), b[0].get<double>() + b[2].get<double>(),
          b[1].get<double>() + b[3].get<double>()};
}

// Faces counted by eye, boxes drawn by eye on a 960 px wide copy (pixels of that copy).
struct SamplePhoto {
  const char* file;
  double width, height;  // the copy the boxes were drawn on
  std::vector<Box> faces;
};

const std::vector<SamplePhoto> kSamples = {
    {"sample1.jpg", 960, 640, {{205, 180, 305, 290}, {410, 205, 510, 325}, {730, 100, 840, 225}}},
    {"sample2.jpg", 960, 684, {{180, 80, 270, 215}, {450, 120, 545, 235}, {715, 75, 830, 200}}},
    {"sample3.jpg", 960, 675, {{290, 165, 390, 300}, {535, 100, 650, 240}, {750, 145, 850, 275}}},
    {"sample4.jpg", 960, 724, {{130, 95, 215, 215}, {325, 35, 430, 150}, {495, 80, 600, 195}, {635, 75, 725, 190}}},
    {"sample5.jpg",
     960,
     699,
     {{185, 440, 285, 575}, {280, 215, 370, 330}, {380, 55, 470, 160}, {545, 95, 640, 215}, {700, 180, 800, 320}}},
    {"sample6.jpg", 960, 769, {{135, 240, 240, 365}, {330, 170, 440, 305}, {580, 150, 685, 280}, {735, 120, 860, 265}}},
};

std::vector<Box> expectedBoxes(const SamplePhoto& s) {
  std::vector<Box> out;
  for (const auto& b : s.faces) out.push_back({b.x0 / s.width, b.y0 / s.height, b.x1 / s.width, b.y1 / s.height});
  return out;
}

TEST(Faces, FindsEveryFaceOfTheSamplePhotosAndNothingElse) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    const json r = facesOf(h, samplePhotos() / sample.file);
    ASSERT_EQ(r.at("outcome"), "ok") << r.dump();
    const auto expected = expectedBoxes(sample);
    const auto& faces = r.at("faces");
    // A found face and a face seen by eye belong together when each box holds the other's middle.
    std::vector<int> matchedBy(expected.size(), 0);
    for (const auto& face : faces) {
      const Box found = boxOf(face);
      int matches = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (found.contains(expected[i].cx(), expected[i].cy()) && expected[i].contains(found.cx(), found.cy())) {
          ++matches;
          ++matchedBy[i];
        }
      }
      EXPECT_EQ(matches, 1) << "a face found where none was counted: " << face.at("box").dump();
      EXPECT_EQ(face.at("v"), 2) << "a published face is of format version 2";
      EXPECT_EQ(face.at("descriptor").size(), 128u);
      ASSERT_EQ(face.at("landmarks").size(), 5u);
      // Each landmark near its face: inside the box grown by half its size on every side (a face
      // in profile has an eye or a mouth corner at or over the box's edge).
      const double dx = (found.x1 - found.x0) / 2, dy = (found.y1 - found.y0) / 2;
      const Box near{found.x0 - dx, found.y0 - dy, found.x1 + dx, found.y1 + dy};
      for (const auto& point : face.at("landmarks")) {
        EXPECT_TRUE(near.contains(point[0].get<double>(), point[1].get<double>())) << point.dump();
      }
      // Eyes above the mouth corners, the left eye left of the right one.
      const auto& p = face.at("landmarks");
      EXPECT_LT(p[0][0].get<double>(), p[1][0].get<double>());
      EXPECT_LT(std::max(p[0][1].get<double>(), p[1][1].get<double>()),
                std::min(p[3][1].get<double>(), p[4][1].get<double>()));
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(matchedBy[i], 1) << "face " << i << " of " << sample.file << " missed or found twice";
    }
  }
}

// A photo made from another: `crop` (fractions of the original) taken out, scaled by `scale`,
// saved as JPEG of `quality`.
struct Variant {
  const char* what;
  double x0, y0, x1, y1;
  double scale;
  int quality;
};

fs::path makeVariant(const fs::path& original, const Variant& v, const fs::path& out) {
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(original.c_str(), &error);
  if (!source) throw std::runtime_error(error->message);
  const int w = gdk_pixbuf_get_width(source);
  const int hgt = gdk_pixbuf_get_height(source);
  const int cx = int(v.x0 * w), cy = int(v.y0 * hgt);
  GdkPixbuf* crop = gdk_pixbuf_new_subpixbuf(source, cx, cy, int(v.x1 * w) - cx, int(v.y1 * hgt) - cy);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(crop, int(gdk_pixbuf_get_width(crop) * v.scale),
                                              int(gdk_pixbuf_get_height(crop) * v.scale), GDK_INTERP_BILINEAR);
  const std::string quality = std::to_string(v.quality);
  const bool saved = gdk_pixbuf_save(scaled, out.c_str(), "jpeg", &error, "quality", quality.c_str(), nullptr);
  g_object_unref(scaled);
  g_object_unref(crop);
  g_object_unref(source);
  if (!saved) throw std::runtime_error(error->message);
  return out;
}

// How alike two faces of "facesJson" are.
double distance(const json& a, const json& b) { return descriptorDistance(a.at("descriptor"), b.at("descriptor")); }

// The distance under which two descriptors are taken for the same person (docs/faces-format.md).
constexpr double kSamePersonBelow = 0.45;

TEST(Faces, TheSameFaceUnderAnotherCropScaleAndQualityIsCloserThanAnotherPerson) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const std::vector<Variant> variants = {
      {"crop of the middle, JPEG 45", 0.1, 0.05, 0.9, 0.8, 1.0, 45},
      {"half size, JPEG 70", 0.0, 0.0, 1.0, 1.0, 0.5, 70},
      {"right two thirds at 70 %, JPEG 60", 0.3, 0.0, 1.0, 1.0, 0.7, 60},
  };
  std::vector<json> people;  // every face of the originals: different people
  double sameMax = 0;
  for (const char* file : {"sample4.jpg", "sample6.jpg", "sample3.jpg"}) {
    const json original = facesOf(h, samplePhotos() / file);
    ASSERT_EQ(original.at("outcome"), "ok");
    const auto& faces = original.at("faces");
    for (const auto& f : faces) people.push_back(f);
    for (const auto& v : variants) {
      const auto path = makeVariant(samplePhotos() / file, v, h.home() / (std::string("variant-") + file));
      const json changed = facesOf(h, path);
      ASSERT_EQ(changed.at("outcome"), "ok");
      for (const auto& face : changed.at("faces")) {
        // Where this face's middle lies in the original.
        const Box b = boxOf(face);
        const double ox = v.x0 + b.cx() * (v.x1 - v.x0);
        const double oy = v.y0 + b.cy() * (v.y1 - v.y0);
        const json* same = nullptr;
        for (const auto& f : faces) {
          if (boxOf(f).contains(ox, oy)) same = &f;
        }
        ASSERT_NE(same, nullptr) << file << ", " << v.what << ": a face with no counterpart";
        const double d = distance(face, *same);
        std::printf("same person  %-12s %-36s %.3f\n", file, v.what, d);
        sameMax = std::max(sameMax, d);
      }
    }
  }
  double otherMin = 1e9;
  for (std::size_t i = 0; i < people.size(); ++i) {
    for (std::size_t j = i + 1; j < people.size(); ++j) {
      const double d = distance(people[i], people[j]);
      std::printf("two people   %zu-%zu %.3f\n", i, j, d);
      otherMin = std::min(otherMin, d);
    }
  }
  std::printf("same person: at most %.3f; two people: at least %.3f\n", sameMax, otherMin);
  EXPECT_LT(sameMax, kSamePersonBelow);
  EXPECT_GT(otherMin, kSamePersonBelow);
}

// The RGBA pixels of an image file, as face-api in node reads them: {file of the raw bytes, width, height}.
struct RawPixels {
  fs::path file;
  int width, height;
};

RawPixels rawPixels(const fs::path& image, const fs::path& out) {
  GError* error = nullptr;
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file(image.c_str(), &error);
  if (!decoded) throw std::runtime_error(error->message);
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba), stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::ofstream file(out, std::ios::binary);
  for (int y = 0; y < h; ++y)
    file.write(reinterpret_cast<const char*>(px + std::size_t(y) * stride), std::size_t(w) * 4);
  g_object_unref(rgba);
  g_object_unref(decoded);
  return {out, w, h};
}

// "facesJson" of the faces face-api finds in the pixels, in node (tests/support/face_api_faces.mjs).
json faceApiFaces(const RawPixels& pixels) {
  const std::string command = "node " + (sourceDir() / "tests" / "support" / "face_api_faces.mjs").string() + " " +
                              (sourceDir() / "web" / "node_modules").string() + " " + pixels.file.string() + " " +
                              std::to_string(pixels.width) + " " + std::to_string(pixels.height);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("node did not start");
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("face-api in node failed: " + out);
  return json::parse(json::parse(out).at("facesJson").get<std::string>());
}

// The station's own face finding ("findFaces", native networks on the CPU) and face-api (WASM, in
// node) read the same preview: the page makes the same "facesJson" of both, to the last decimal
// kept but for rounding at a kept digit's edge. Format version 1 is face-api's own steps.
TEST(Faces, TheStationFindsTheSameFacesAsFaceApi) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  for (const char* file : {"sample1.jpg", "sample2.jpg", "sample3.jpg", "sample4.jpg", "sample5.jpg", "sample6.jpg"}) {
    SCOPED_TRACE(file);
    // A preview as the station stores one: 1600 px, JPEG quality 82.
    const fs::path preview = makeVariant(samplePhotos() / file, {"preview", 0, 0, 1, 1, 1600.0 / 1920.0, 82},
                                         h.home() / (std::string(file) + "_prev.jpg"));
    const json oracle = faceApiFaces(rawPixels(preview, h.home() / (std::string(file) + ".rgba")));
    const json r = h.callAsync(std::string(kSetUp) + R"JS(
      const { createBridge, stationPost } = await import('qvapp://local/js/native/bridge.js');
      const { facesJson } = await import('qvapp://local/js/rules/face_rules.js');
      if (!window.__bridge) {
        window.__bridge = createBridge({ post: stationPost(window) });
        const hooks = {};
        window.__bridge.install(hooks);
        const recordReply = window.__qvNativeReply;
        window.__qvNativeReply = (reqId, payload) => hooks.__qvNativeReply(reqId, payload) || recordReply(reqId, payload);
      }
      const path = )JS" + json(preview.string()).dump() +
                                   R"JS(;
      const r = await window.__bridge.call('findFaces', { path, minScore: 0.5, minSize: 0.015, version: 1 });
      if (!r.ok || r.version !== 1) throw new Error(JSON.stringify(r));
      return { station: JSON.parse(facesJson(r.faces, { width: r.width, height: r.height }, 1)) };
    )JS",
                               180000);
    const json& page = oracle;
    const json& station = r.at("station");
    ASSERT_GT(page.size(), 2u);
    ASSERT_EQ(station.size(), page.size());
    // Kept to 4 decimals (fractions), 3 (scores) and 5 (descriptors): one unit of the last.
    const auto near = [](const json& a, const json& b, double limit, const std::string& what) {
      ASSERT_EQ(a.size(), b.size()) << what;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].is_array()) {
          for (std::size_t k = 0; k < a[i].size(); ++k)
            EXPECT_NEAR(a[i][k].get<double>(), b[i][k].get<double>(), limit) << what << " " << i;
        } else {
          EXPECT_NEAR(a[i].get<double>(), b[i].get<double>(), limit) << what << " " << i;
        }
      }
    };
    for (std::size_t i = 0; i < page.size(); ++i) {
      const std::string face = "face " + std::to_string(i);
      near(station[i].at("box"), page[i].at("box"), 1.5e-4, face + " box");
      near(station[i].at("landmarks"), page[i].at("landmarks"), 1.5e-4, face + " landmarks");
      EXPECT_NEAR(station[i].at("score").get<double>(), page[i].at("score").get<double>(), 1.5e-3) << face;
      near(station[i].at("descriptor"), page[i].at("descriptor"), 2e-5, face + " descriptor");
      EXPECT_LT(distance(station[i], page[i]), 1e-4) << face;
    }
  }
}

TEST(Faces, PhotosWithoutPeopleHaveNoFaces) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  for (const char* name : {"demo_sample_1.jpg", "demo_sample_2.jpg", "demo_sample_3.jpg"}) {
    const json r = facesOf(h, sourceDir() / "web" / "demo" / name);
    EXPECT_EQ(r.at("outcome"), "ok") << name;
    EXPECT_EQ(r.at("facesJson"), "[]") << name;
  }
}

}  // namespace
}  // namespace qv::testing
