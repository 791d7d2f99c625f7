// Faces found in the real web view: the page's own preparing pipeline makes the upright preview,
// the faces worker (face-api on the WASM backend, models from the build's web folder) finds the
// faces in its pixels. The photos are face-api's sample photos (web/node_modules, installed by
// scripts/setup); their faces were counted and boxed by eye for the table below.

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

// Loads the page's preparer and the faces finder once; `facesOf(path)` prepares the photo as the
// station does (preview pixels kept for faces) and returns the finder's answer with the faces parsed.
constexpr const char* kSetUp = R"JS(
  if (!window.__faces) {
    const { createPreparer } = await import('qvapp://local/js/preparer.js');
    const { createFaceFinder } = await import('qvapp://local/js/faces.js');
    window.__prep = createPreparer();
    window.__faces = createFaceFinder(window.__faceOptions ?? {});
    window.__facesOf = async (path) => {
      const r = await window.__prep.prepare({ path }, { facePixels: true });
      if (!r.ok) throw new Error(r.error);
      const found = await window.__faces.find({ pixels: r.pixels });
      return { ...found, faces: JSON.parse(found.facesJson), width: r.pixels.width, height: r.pixels.height };
    };
  }
  const loaded = await window.__faces.load();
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
    {"sample5.jpg", 960, 699,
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
      EXPECT_EQ(face.at("v"), 1);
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
      EXPECT_LT(std::max(p[0][1].get<double>(), p[1][1].get<double>()), std::min(p[3][1].get<double>(), p[4][1].get<double>()));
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

// The distance under which two descriptors are taken for the same person (web/README.md).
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

// With SharedArrayBuffer offered by the engine (the station started with JSC_useSharedArrayBuffer=1,
// web/README.md), the worker's WASM backend computes on two threads, and the faces it finds that
// way are the same, to the last digit of their JSON form, as on one thread.
TEST(Faces, TwoThreadsFindTheSameFacesAsOne) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  g_setenv("JSC_useSharedArrayBuffer", "1", TRUE);  // read by the web process the harness starts
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const json r = h.callAsync(R"JS(
    const { createPreparer } = await import('qvapp://local/js/preparer.js');
    const { createFaceFinder } = await import('qvapp://local/js/faces.js');
    const prep = createPreparer();
    const finders = { two: createFaceFinder({ threads: 2 }), one: createFaceFinder({ threads: 1 }) };
    const out = { threads: {}, photos: [] };
    for (const [name, finder] of Object.entries(finders)) {
      const loaded = await finder.load();
      if (!loaded.ok) throw new Error(loaded.error);
      out.threads[name] = loaded.threads;
    }
    for (const file of )JS" + json({(samplePhotos() / "sample5.jpg").string(), (samplePhotos() / "sample1.jpg").string()}).dump() + R"JS() {
      const pixels = (await prep.prepare({ path: file }, { facePixels: true })).pixels;
      const copy = { ...pixels, data: pixels.data.slice() };
      const two = await finders.two.find({ pixels });
      const one = await finders.one.find({ pixels: copy });
      out.photos.push({ two, one });
    }
    for (const finder of Object.values(finders)) finder.stop();
    return out;
  )JS",
                             180000);
  EXPECT_EQ(r.at("threads").at("two"), 2) << r.at("threads").dump();
  EXPECT_EQ(r.at("threads").at("one"), 1) << r.at("threads").dump();
  for (const auto& photo : r.at("photos")) {
    ASSERT_EQ(photo.at("two").at("outcome"), "ok");
    ASSERT_EQ(photo.at("one").at("outcome"), "ok");
    EXPECT_GT(photo.at("two").at("count").get<int>(), 2);
    EXPECT_EQ(photo.at("two").at("facesJson"), photo.at("one").at("facesJson"));
  }
}

// The station's own face finding ("findFaces", native networks on the CPU) and the page's faces
// worker (face-api on WASM in the web view) read the same stored preview: the page makes the same
// "facesJson" of both, to the last decimal kept but for rounding at a kept digit's edge.
TEST(Faces, TheStationFindsTheSameFacesAsThePagesWorker) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  for (const char* file : {"sample1.jpg", "sample2.jpg", "sample3.jpg", "sample4.jpg", "sample5.jpg", "sample6.jpg"}) {
    SCOPED_TRACE(file);
    // A preview as the station stores one: 1600 px, JPEG quality 82.
    const fs::path preview = makeVariant(samplePhotos() / file, {"preview", 0, 0, 1, 1, 1600.0 / 1920.0, 82},
                                         h.home() / (std::string(file) + "_prev.jpg"));
    const json r = h.callAsync(std::string(kSetUp) + R"JS(
      if (!loaded.ok) throw new Error(loaded.error);
      const { createBridge, stationPost } = await import('qvapp://local/js/bridge.js');
      const { facesJson } = await import('qvapp://local/js/face_rules.js');
      const { localFileUrl } = await import('qvapp://local/js/image_rules.js');
      if (!window.__bridge) {
        window.__bridge = createBridge({ post: stationPost(window) });
        const hooks = {};
        window.__bridge.install(hooks);
        const recordReply = window.__qvNativeReply;
        window.__qvNativeReply = (reqId, payload) => hooks.__qvNativeReply(reqId, payload) || recordReply(reqId, payload);
      }
      const path = )JS" + json(preview.string()).dump() + R"JS(;
      const page = await window.__faces.find({ url: localFileUrl(path) });
      const r = await window.__bridge.call('findFaces', { path, minScore: 0.5, minSize: 0.015 });
      if (!r.ok) throw new Error(JSON.stringify(r));
      return { page: JSON.parse(page.facesJson), station: JSON.parse(facesJson(r.faces, { width: r.width, height: r.height })) };
    )JS",
                               180000);
    const json& page = r.at("page");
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

// The opening of a script that finds faces in sample4.jpg: the page's preparer and face finder
// modules, and `pixels()` preparing the photo as the station does (its preview's pixels).
std::string pixelsOfSample4() {
  return R"JS(
    const { createPreparer } = await import('qvapp://local/js/preparer.js');
    const { createFaceFinder } = await import('qvapp://local/js/faces.js');
    const prep = createPreparer();
    const pixels = async () => (await prep.prepare({ path: )JS" +
         json((samplePhotos() / "sample4.jpg").string()).dump() + R"JS( }, { facePixels: true })).pixels;
)JS";
}

// A worker left idle is stopped (its memory goes back to the system); the next photo starts a new
// worker, which loads the models again and finds the same faces.
TEST(Faces, AnIdleWorkerIsStoppedAndTheNextPhotoStartsANewOneWithTheSameFaces) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const json r = h.callAsync(pixelsOfSample4() + R"JS(
    const workers = [];
    const faces = createFaceFinder({
      idleReleaseMs: 400,
      makeWorker: (url) => {
        const w = new Worker(url, { type: 'module' });
        const stop = w.terminate.bind(w);
        const made = { stopped: false };
        w.terminate = () => { made.stopped = true; stop(); };
        workers.push(made);
        return w;
      },
    });
    const [first, second] = [await pixels(), await pixels()];
    if (!(await faces.load()).ok) throw new Error('no models');
    const before = await faces.find({ pixels: first });
    const afterPhoto = workers.map((w) => w.stopped);
    await new Promise((res) => setTimeout(res, 1500));
    const idle = workers.map((w) => w.stopped);
    const after = await faces.find({ pixels: second });
    const again = workers.map((w) => w.stopped);
    faces.stop();
    return { before, after, afterPhoto, idle, again };
  )JS",
                             180000);
  EXPECT_EQ(r.at("afterPhoto"), json::parse("[false]"));
  EXPECT_EQ(r.at("idle"), json::parse("[true]"));
  EXPECT_EQ(r.at("again"), json::parse("[true, false]"));
  ASSERT_EQ(r.at("before").at("outcome"), "ok");
  ASSERT_EQ(r.at("after").at("outcome"), "ok");
  EXPECT_EQ(r.at("before").at("count"), 4);
  EXPECT_EQ(r.at("after").at("facesJson"), r.at("before").at("facesJson"));
}

TEST(Faces, PhotosWithoutPeopleHaveNoFaces) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  for (const char* name : {"demo_sample_1.jpg", "demo_sample_2.jpg", "demo_sample_3.jpg"}) {
    const json r = facesOf(h, sourceDir() / "web" / "demo" / name);
    EXPECT_EQ(r.at("outcome"), "ok") << name;
    EXPECT_EQ(r.at("facesJson"), "[]") << name;
  }
}

// Copies the page's modules and the served library files into the harness's own resource folder,
// where a test may break them.
void copyServedFiles(GuiHarness& h) {
  for (const char* folder : {"js", "vendor"}) {
    fs::copy(binaryDir() / "web" / folder, h.resourceRoot() / folder, fs::copy_options::recursive);
  }
}

struct BrokenLibrary {
  const char* what;
  std::function<void(const fs::path& vendor)> breakIt;
};

TEST(Faces, WithoutItsModelsEveryPhotoGoesOnWithNoFacesAndThePageIsToldOnce) {
  const std::vector<BrokenLibrary> cases = {
      {"detector weights missing", [](const fs::path& v) { fs::remove(v / "face-api/model/ssd_mobilenetv1_model.bin"); }},
      {"recognition weights cut short",
       [](const fs::path& v) { fs::resize_file(v / "face-api/model/face_recognition_model.bin", 1000); }},
      {"landmark manifest damaged",
       [](const fs::path& v) { std::ofstream(v / "face-api/model/face_landmark_68_model-weights_manifest.json") << "[{"; }},
      {"WASM backend missing",
       [](const fs::path& v) { fs::remove_all(v / "tfjs-backend-wasm"); }},
      {"library missing", [](const fs::path& v) { fs::remove_all(v / "face-api"); }},
  };
  GuiHarness h;
  copyServedFiles(h);
  const fs::path photo = samplePhotos() / "sample1.jpg";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string vendor = "vendor-" + std::to_string(i);
    fs::copy(h.resourceRoot() / "vendor", h.resourceRoot() / vendor, fs::copy_options::recursive);
    cases[i].breakIt(h.resourceRoot() / vendor);
    const json r = h.callAsync(R"JS(
      const { createPreparer } = await import('qvapp://local/js/preparer.js');
      const { createFaceFinder } = await import('qvapp://local/js/faces.js');
      const notices = [];
      const faces = createFaceFinder({ vendorUrl: new URL('/)JS" + vendor + R"JS(/', location.href), onUnavailable: (e) => notices.push(e) });
      const loaded = await faces.load();
      const prepared = await createPreparer().prepare({ path: )JS" + json(photo.string()).dump() + R"JS( }, { facePixels: true });
      const first = await faces.find({ pixels: prepared.pixels });
      const second = await faces.find({ url: 'qvapp://local/__localfile?path=' + encodeURIComponent()JS" +
                               json(photo.string()).dump() + R"JS() });
      faces.stop();
      return { loaded, first, second, notices };
    )JS",
                               120000);
    EXPECT_EQ(r.at("loaded").at("ok"), false) << r.dump();
    EXPECT_EQ(r.at("notices").size(), 1u) << r.dump();
    for (const char* which : {"first", "second"}) {
      EXPECT_EQ(r.at(which).at("facesJson"), "[]") << which;
      EXPECT_EQ(r.at(which).at("outcome"), "unavailable") << which;
    }
  }
}

TEST(Faces, AFaceStepOverItsTimeLimitGivesNoFacesAndTheNextPhotoStillGetsItsFaces) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  const json r = h.callAsync(pixelsOfSample4() + R"JS(
    // The models load as usual; then a time limit no photo can meet, then the normal one again.
    let limit = Infinity;
    const faces = createFaceFinder({ timers: { setTimeout: (fn, ms) => setTimeout(fn, Math.min(ms, limit)), clearTimeout: (id) => clearTimeout(id) } });
    const loaded = await faces.load();
    if (!loaded.ok) throw new Error(loaded.error);
    const first = await pixels();
    limit = 1;
    const late = await faces.find({ pixels: first });
    limit = Infinity;
    const next = await faces.find({ pixels: await pixels() });
    faces.stop();
    return { late, next, faces: JSON.parse(next.facesJson).length };
  )JS",
                             180000);
  EXPECT_EQ(r.at("late").at("outcome"), "timeout") << r.dump();
  EXPECT_EQ(r.at("late").at("facesJson"), "[]");
  EXPECT_EQ(r.at("next").at("outcome"), "ok") << r.dump();
  EXPECT_EQ(r.at("faces"), 4);
}

}  // namespace
}  // namespace qv::testing
