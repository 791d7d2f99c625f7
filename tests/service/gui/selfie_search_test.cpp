// "Kendini bul" in the real engine: the guests' page, loaded over HTTP from the real reference
// service, computes a selfie's face descriptor with the face library the service serves and finds
// the event's photos of that person. The event's photos are face-api's sample photos, sent with the
// faces the station finds in them for its page; the selfies are crops of one person out of them.

#include "browser_page.h"
#include "harness.h"
#include "support/descriptor_distance.h"
#include "support/photo_sender.h"
#include "support/upload_service_process.h"
#include "temp_folder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSlug = "ayse-ve-mehmet";

fs::path samplePhotos() { return sourceDir() / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo"; }

// Part of a photo (fractions of its width and height), scaled by `scale`, as a JPEG of `quality`.
struct Cut {
  double x0, y0, x1, y1;
  double scale;
  int quality;
};

// `format` "jpeg" (at the cut's quality) or "png".
std::string cutImage(const fs::path& original, const Cut& cut, const char* format) {
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(original.c_str(), &error);
  if (!source) throw std::runtime_error(error->message);
  const int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
  const int x = int(cut.x0 * w), y = int(cut.y0 * h);
  GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(source, x, y, int(cut.x1 * w) - x, int(cut.y1 * h) - y);
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(part, std::max(1, int(gdk_pixbuf_get_width(part) * cut.scale)),
                              std::max(1, int(gdk_pixbuf_get_height(part) * cut.scale)), GDK_INTERP_BILINEAR);
  gchar* buffer = nullptr;
  gsize size = 0;
  const std::string quality = std::to_string(cut.quality);
  const bool jpeg = std::string(format) == "jpeg";
  const gboolean saved = gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, format, &error, jpeg ? "quality" : nullptr,
                                                   quality.c_str(), nullptr);
  g_object_unref(scaled);
  g_object_unref(part);
  g_object_unref(source);
  if (!saved) throw std::runtime_error(error->message);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::string cutJpeg(const fs::path& original, const Cut& cut) { return cutImage(original, cut, "jpeg"); }

constexpr Cut kWhole{0, 0, 1, 1, 1.0, 90};

using qv::testing::TempFolder;

// An event photo: which sample it comes from, how it was framed, and the face format version of the
// faces it was published with (1: published before version 2).
struct EventPhoto {
  const char* name;
  const char* sample;
  Cut cut;
  int faceVersion;
};

// Sample 5 stays out of the event: its people are guests with no photos. The event holds photos of
// both face versions; the woman in the middle of sample 3 is in one of each.
const std::vector<EventPhoto> kEventPhotos = {
    {"sample1", "sample1.jpg", kWhole, 1},
    {"sample2", "sample2.jpg", kWhole, 2},
    {"sample3", "sample3.jpg", kWhole, 1},
    {"sample3, left two thirds, smaller", "sample3.jpg", {0.0, 0.0, 0.7, 1.0, 0.7, 70}, 2},
    {"sample4", "sample4.jpg", kWhole, 2},
    {"sample6", "sample6.jpg", kWhole, 1},
};

// The faces the station's page finds in a photo file: its preparing pipeline, then its faces finder,
// with descriptors of format `faceVersion` (the station's page asks for version 2; version 1 as a
// station published faces before).
// The "facesJson" of each, in the order asked.
std::vector<std::string> stationFaces(const std::vector<std::pair<fs::path, int>>& photos) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  std::vector<std::string> faces;
  h.callAsync(R"JS(
    const { createBridge, stationPost } = await import('qvapp://local/js/native/bridge.js');
    const { createNativePreparer } = await import('qvapp://local/js/native/prepare.js');
    const { createStationFaces } = await import('qvapp://local/js/native/faces.js');
    const bridge = createBridge({ post: stationPost(window) });
    const hooks = {};
    bridge.install(hooks);
    const recordReply = window.__qvNativeReply;
    window.__qvNativeReply = (reqId, payload) => hooks.__qvNativeReply(reqId, payload) || recordReply(reqId, payload);
    window.__prep = createNativePreparer({ bridge });
    window.__faces = {
      2: createStationFaces({ bridge }),
      1: createStationFaces({ bridge: { call: (cmd, params) => bridge.call(cmd, { ...params, version: 1 }) } }),
    };
    window.__seq = 0;
  )JS",
              120000);
  for (const auto& [photo, version] : photos) {
    const json found = h.callAsync(R"JS(
      window.__seq += 1;
      const r = await window.__prep.prepare({ path: )JS" +
                                       json(photo.string()).dump() + R"JS(, qid: `selfie-${window.__seq}` });
      if (!r.ok) throw new Error(r.error);
      // A selfie is described where it lies (the guest's page reads the file itself, not a preview).
      const path = )JS" + json(photo.filename().string()).dump() +
                                       R"JS(.startsWith('selfie-') ? )JS" + json(photo.string()).dump() +
                                       R"JS( : r.previewFile;
      return await window.__faces[)JS" +
                                       std::to_string(version) +
                                       R"JS(].find({ previewFile: path });
    )JS",
                                   120000);
    if (found.value("outcome", "") != "ok")
      throw std::runtime_error("no faces for " + photo.string() + ": " + found.dump());
    faces.push_back(found.at("facesJson").get<std::string>());
  }
  return faces;
}

std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// Hands `bytes` to the page's selfie picker as the file the guest chose, as the picker's "change"
// event brings it, and waits until the page has answered.
json chooseSelfie(BrowserPage& page, const std::string& bytes, const std::string& type = "image/jpeg") {
  page.eval("(() => { const bytes = Uint8Array.from(atob('" + base64(bytes) +
            "'), (c) => c.charCodeAt(0));"
            "  window.__selfie = new File([bytes], 'selfie.jpg', { type: " +
            json(type).dump() +
            " });"
            "  const chosen = new DataTransfer(); chosen.items.add(window.__selfie);"
            "  const input = document.getElementById('selfie'); input.files = chosen.files;"
            "  input.dispatchEvent(new Event('change')); return true; })()");
  const bool answered = page.waitFor(
      "!document.getElementById('btn-find').disabled && "
      "!document.getElementById('status').textContent.startsWith('Yüzün aranıyor')",
      120000);
  if (!answered) throw std::runtime_error("the page gave no answer to the selfie");
  return page.eval(
      "({ status: document.getElementById('status').textContent,"
      "   warn: document.getElementById('status').classList.contains('warn'),"
      "   shown: !document.getElementById('found').hidden,"
      "   found: document.getElementById('found').hidden ? [] :"
      "     [...document.querySelectorAll('#found-grid li')].map((li) => Number(li.dataset.id)) })");
}

struct SelfieCase {
  const char* who;
  const char* sample;
  Cut cut;
  std::set<std::string> inPhotos;  // names of the event photos that show this person and find her
  // Photos that show her too, with faces of version 1 only, which do not find her from a photo of
  // another day (her descriptors of two photos lie over 0.6 apart in version 1, about 0.45 in 2).
  std::set<std::string> missedByVersion1 = {};
};

TEST(SelfieSearch, ACropOfOnePersonFindsExactlyThePhotosThatPersonIsIn) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  const TempFolder folder;
  const fs::path& work = folder.path();
  const std::vector<SelfieCase> cases = {
      // One woman, in sample 1 (on the right) and in sample 3 (in the middle).
      {"the woman in the middle of sample 3",
       "sample3.jpg",
       {0.47, 0.05, 0.77, 0.55, 0.8, 80},
       {"sample3", "sample3, left two thirds, smaller"},
       {"sample1"}},
      {"the woman on the right of sample 1",
       "sample1.jpg",
       {0.70, 0.04, 0.97, 0.52, 1.0, 85},
       {"sample1", "sample3, left two thirds, smaller"},
       {"sample3"}},
      {"the woman on the right of sample 5 (no photos)", "sample5.jpg", {0.70, 0.18, 0.88, 0.56, 1.0, 85}, {}},
  };

  // The event's photo files, then the faces the station would send with each.
  std::vector<fs::path> files;
  std::vector<std::pair<fs::path, int>> asked;
  for (std::size_t i = 0; i < kEventPhotos.size(); ++i) {
    const fs::path file = work / ("event-" + std::to_string(i) + ".jpg");
    std::ofstream(file, std::ios::binary) << cutJpeg(samplePhotos() / kEventPhotos[i].sample, kEventPhotos[i].cut);
    files.push_back(file);
    asked.push_back({file, kEventPhotos[i].faceVersion});
  }
  // The selfies too, as PNG files, as the station describes them: the page's descriptor of the same
  // pixels must be the station's. (Of a JPEG, the browser's decoder and libvips' differ by a level
  // here and there, which moves a descriptor by more than that.)
  std::vector<std::string> selfies, lossless;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = work / ("selfie-" + std::to_string(i) + ".png");
    selfies.push_back(cutJpeg(samplePhotos() / cases[i].sample, cases[i].cut));
    lossless.push_back(cutImage(samplePhotos() / cases[i].sample, cases[i].cut, "png"));
    std::ofstream(file, std::ios::binary) << lossless.back();
    asked.push_back({file, 1});
    asked.push_back({file, 2});
  }
  const auto faces = stationFaces(asked);
  // The station's descriptor of each selfie's face, by version.
  std::vector<std::map<int, json>> stationSelfie(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int v : {1, 2}) {
      const json list = json::parse(faces[files.size() + 2 * i + (v - 1)]);
      ASSERT_EQ(list.size(), 1u) << cases[i].who;
      EXPECT_EQ(list[0].at("v"), v);
      stationSelfie[i][v] = list[0].at("descriptor");
    }
  }

  qv::test::UploadServiceProcess service;
  std::map<std::int64_t, std::string> nameOf;
  std::map<std::string, json> facesOf;
  for (std::size_t i = 0; i < files.size(); ++i) {
    qv::test::SentPhoto photo;
    photo.eventSlug = kSlug;
    photo.localFilename = files[i].filename();
    photo.facesJson = faces[i];
    photo.preview = photo.slide = readBytes(files[i]);
    const std::int64_t id = qv::test::sendPhoto(service.baseUrl(), photo);
    ASSERT_GT(id, 0);
    nameOf[id] = kEventPhotos[i].name;
    facesOf[kEventPhotos[i].name] = json::parse(photo.facesJson);
    ASSERT_FALSE(facesOf[kEventPhotos[i].name].empty()) << kEventPhotos[i].name;
    for (const auto& face : facesOf[kEventPhotos[i].name]) EXPECT_EQ(face.at("v"), kEventPhotos[i].faceVersion);
  }

  BrowserPage page(412, 915);
  ASSERT_TRUE(page.load(service.apiUrl() + "?action=event_page&event_slug=" + kSlug));
  ASSERT_TRUE(page.waitFor("document.querySelectorAll('#grid li').length === " + std::to_string(files.size())));
  EXPECT_EQ(page.callAsync("const r = await fetch('" + service.apiUrl() + "?action=event_photos&event_slug=" + kSlug +
                               "&limit=1'); return (await r.json()).face_versions;",
                           30000),
            json::array({1, 2}));

  // One search after the other, as a guest tries a few selfies (or lends the phone): each answer
  // stands alone, and stays on screen while the live list goes on.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SelfieCase& c = cases[i];
    SCOPED_TRACE(c.who);
    json answer = chooseSelfie(page, selfies[i]);
    pumpMainLoopUntil([] { return false; }, 5000);
    EXPECT_EQ(page.eval("document.getElementById('status').textContent"), answer.at("status"));

    // The distances behind the answer: the selfie's descriptor, computed by the page's own module,
    // against every face the station found in each photo.
    const json probe = page.callAsync(
        "const { selfieDescriptors } = await import('./guest/selfie.js');"
        "return await selfieDescriptors(window.__selfie, [1, 2]);",
        120000);
    ASSERT_TRUE(probe.contains("descriptors")) << probe.dump();
    // The page describes the selfie's pixels as the station does, in both versions.
    const json same = page.callAsync(
        "const { selfieDescriptors } = await import('./guest/selfie.js');"
        "const bytes = Uint8Array.from(atob('" +
            base64(lossless[i]) +
            "'), (c) => c.charCodeAt(0));"
            "return await selfieDescriptors(new File([bytes], 'selfie.png', { type: 'image/png' }), [1, 2]);",
        120000);
    ASSERT_TRUE(same.contains("descriptors")) << same.dump();
    for (int v : {1, 2}) {
      const double apart = descriptorDistance(same["descriptors"][std::to_string(v)], stationSelfie[i][v]);
      std::printf("%-48s version %d: page (WebKitGTK) to station %.4f\n", c.who, v, apart);
      EXPECT_LE(apart, 0.02) << "version " << v;
    }
    for (const auto& [name, list] : facesOf) {
      double closest = 1e9;
      for (const auto& face : list) {
        const json& mine = probe["descriptors"][std::to_string(face.at("v").get<int>())];
        closest = std::min(closest, descriptorDistance(mine, face.at("descriptor")));
      }
      std::printf("%-48s %-36s closest face %.3f\n", c.who, name.c_str(), closest);
    }

    std::set<std::string> found;
    for (const auto& id : answer.at("found")) found.insert(nameOf.at(id.get<std::int64_t>()));
    std::set<std::string> foundOfHers, others;
    for (const auto& name : found) (c.missedByVersion1.count(name) ? foundOfHers : others).insert(name);
    EXPECT_EQ(others, c.inPhotos) << answer.dump();
    if (!foundOfHers.empty()) std::printf("%-48s also found in a photo of version 1 of another day\n", c.who);
    if (c.inPhotos.empty()) {
      EXPECT_EQ(answer.at("status"),
                "Bu etkinliğin fotoğraflarında seni bulamadık. Yüzünün net göründüğü başka bir fotoğraf dene.");
      EXPECT_EQ(answer.at("shown"), false);
    } else {
      EXPECT_EQ(answer.at("status"), std::to_string(found.size()) + " fotoğrafta seni bulduk.");
      EXPECT_EQ(answer.at("shown"), true);
    }
  }
}

struct RefusedCase {
  const char* what;
  std::string bytes;
  std::string message;
};

TEST(SelfieSearch, APhotoWithNoFaceOrSeveralFacesOrNoPhotoIsRefusedWithTheReason) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  qv::test::UploadServiceProcess service;
  BrowserPage page(412, 915);
  ASSERT_TRUE(page.load(service.apiUrl() + "?action=event_page&event_slug=" + kSlug));
  ASSERT_TRUE(page.waitFor("!document.getElementById('empty').hidden"));
  const std::vector<RefusedCase> cases = {
      {"a photo of a room", cutJpeg(sourceDir() / "web" / "demo" / "demo_sample_1.jpg", {0.2, 0.2, 0.8, 0.8, 1.0, 85}),
       "Fotoğrafta yüz bulunamadı. Yüzünün net ve aydınlık göründüğü bir fotoğraf seç."},
      {"four people", cutJpeg(samplePhotos() / "sample4.jpg", {0, 0, 1, 1, 0.5, 85}),
       "Fotoğrafta birden fazla yüz var. Yalnızca senin yüzünün göründüğü bir fotoğraf seç."},
      {"not a photo", "Bu bir fotoğraf değil.\n", "Seçilen dosya bir fotoğraf olarak açılamadı."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json answer = chooseSelfie(page, c.bytes);
    EXPECT_EQ(answer.at("status"), c.message);
    EXPECT_EQ(answer.at("warn"), true);
    EXPECT_EQ(answer.at("shown"), false);
  }
}

TEST(SelfieSearch, AFaceLibraryThatCannotLoadIsToldToTheGuest) {
  // The service serves the library from a folder that holds none of its files.
  const TempFolder empty;
  qv::test::UploadServiceProcess service({}, {"--face-lib", empty.str()});
  BrowserPage page(412, 915);
  ASSERT_TRUE(page.load(service.apiUrl() + "?action=event_page&event_slug=" + kSlug));
  ASSERT_TRUE(page.waitFor("!document.getElementById('empty').hidden"));
  const json answer = chooseSelfie(page, cutJpeg(samplePhotos() / "sample1.jpg", {0.70, 0.04, 0.97, 0.52, 1.0, 85}));
  EXPECT_EQ(
      answer.at("status"),
      "Yüz tanıma bu tarayıcıda yüklenemedi. Bağlantını kontrol edip sayfayı yenile ya da başka bir tarayıcı dene.");
  EXPECT_EQ(answer.at("warn"), true);
}

// An event created with keys: the guests' page, opened with its guest link, passes the link's token on
// to the list and to the search (without it the service answers neither), and finds the guest.
TEST(SelfieSearch, ThroughTheGuestLinkOfAnEventWithKeys) {
  ASSERT_TRUE(fs::exists(samplePhotos())) << "web/node_modules is missing: run scripts/setup";
  const TempFolder folder;
  const fs::path photo = folder.path() / "event-sample1.jpg";
  std::ofstream(photo, std::ios::binary) << cutJpeg(samplePhotos() / "sample1.jpg", kWhole);
  const std::string faces = stationFaces({{photo, 2}}).at(0);

  const fs::path data = folder.path() / "data";
  const qv::test::CreatedEvent event = qv::test::createEvent(data, kSlug);
  qv::test::UploadServiceProcess service(data);
  qv::test::SentPhoto sent;
  sent.eventSlug = kSlug;
  sent.localFilename = photo.filename();
  sent.facesJson = faces;
  sent.preview = sent.slide = readBytes(photo);
  sent.stationKey = event.stationKey;
  const std::int64_t id = qv::test::sendPhoto(service.baseUrl(), sent);
  ASSERT_GT(id, 0);

  BrowserPage page(412, 915);
  ASSERT_TRUE(page.load(service.apiUrl() + "?action=event_page&event_slug=" + kSlug + "&token=" + event.guestToken));
  ASSERT_TRUE(page.waitFor("document.querySelectorAll('#grid li').length === 1"));
  const json answer = chooseSelfie(page, cutJpeg(samplePhotos() / "sample1.jpg", {0.70, 0.04, 0.97, 0.52, 1.0, 85}));
  EXPECT_EQ(answer.at("status"), "1 fotoğrafta seni bulduk.");
  EXPECT_EQ(answer.at("found"), json::array({id}));
}

}  // namespace
}  // namespace qv::testing
