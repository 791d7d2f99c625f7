// "findFaces": its parameters, its replies for files it cannot read, a station without its face
// models, and the real networks (face-api's model files, as the build copies them) on one of face-api's
// sample photos (web/node_modules, installed by scripts/setup). That the numbers are those of the
// page's own faces worker is shown in the real web view (tests/gui/faces_test.cpp).

#include "bridge/dispatcher.h"
#include "faces/find_faces_command_vips.h"
#include "faces/find_faces_request.h"
#include "support/descriptor_distance.h"
#include "temp_folder.h"
#include "vips_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qv::testing::TempFolder;

// Compared as a JSON value, so the order of the keys plays no part. The table below expects this
// same refusal for each rejected request, whatever was wrong with it.
const json kMissingData = {{"ok", false}, {"error", "Eksik veri"}};

// The rows without fractions or version show the defaults: score 0.5, size 0.0 and version 2. The
// fractions may sit on the ends 0 and 1. The version must be a JSON whole number, so 2.0 is
// refused although it equals 2. A field of the wrong kind refuses the request instead of falling
// back to its default.
TEST(FindFacesRequest, PathAndFractionsAreCheckedStrictly) {
  // One request with the values it must be read as. In refused rows the two numbers are fillers
  // that the loop doesn't look at. The row with the NUL gives the length 10 by hand, because a
  // string built from the bare literal would end after "/p/a" and be a valid path.
  struct Case {
    const char* what;
    json request;
    bool accepted;
    double minScore, minSize;
    // Rows that leave out the last value expect version 2, which is how the default for a request
    // without "version" gets checked.
    int version = 2;
  } cases[] = {
      {"path only", {{"path", "/p/a_prev.jpg"}}, true, 0.5, 0.0},
      {"both fractions", {{"path", "/p/a.jpg"}, {"minScore", 0.7}, {"minSize", 0.015}}, true, 0.7, 0.015},
      {"the ends of the range", {{"path", "/p/a.jpg"}, {"minScore", 0}, {"minSize", 1}}, true, 0.0, 1.0},
      {"version 1", {{"path", "/p/a.jpg"}, {"version", 1}}, true, 0.5, 0.0, 1},
      {"version 2", {{"path", "/p/a.jpg"}, {"version", 2}}, true, 0.5, 0.0, 2},
      {"an unknown version", {{"path", "/p/a.jpg"}, {"version", 3}}, false, 0, 0},
      {"version 0", {{"path", "/p/a.jpg"}, {"version", 0}}, false, 0, 0},
      {"version as text", {{"path", "/p/a.jpg"}, {"version", "2"}}, false, 0, 0},
      {"version not whole", {{"path", "/p/a.jpg"}, {"version", 2.0}}, false, 0, 0},
      {"empty request", json::object(), false, 0, 0},
      {"not an object", json::array({"/p/a.jpg"}), false, 0, 0},
      {"relative path", {{"path", "a.jpg"}}, false, 0, 0},
      {"path not a text", {{"path", 5}}, false, 0, 0},
      {"path with NUL", {{"path", std::string("/p/a\0b.jpg", 10)}}, false, 0, 0},
      {"score as text", {{"path", "/p/a.jpg"}, {"minScore", "0.5"}}, false, 0, 0},
      {"score over 1", {{"path", "/p/a.jpg"}, {"minScore", 1.5}}, false, 0, 0},
      {"negative size", {{"path", "/p/a.jpg"}, {"minSize", -0.1}}, false, 0, 0},
      {"size null", {{"path", "/p/a.jpg"}, {"minSize", nullptr}}, false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto checked = qv::faces::checkFindFacesRequest(c.request);
    // Asserted, because the lines below read through the optional and a row that was wrongly
    // refused would have nothing there.
    ASSERT_EQ(checked.request.has_value(), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(checked.refusal, kMissingData) << c.what;
      continue;
    }
    // Exact comparison of doubles is right here: the fractions are passed through without
    // arithmetic, and the whole numbers 0 and 1 convert exactly.
    EXPECT_EQ(checked.request->query.minScore, c.minScore) << c.what;
    EXPECT_EQ(checked.request->query.minSize, c.minSize) << c.what;
    EXPECT_EQ(checked.request->query.version, c.version) << c.what;
  }
}

// A dispatcher with "findFaces" whose model files are those of `modelFolder`.
struct Station {
  // Must stay above the dispatcher: members are initialised in the order of declaration, and the
  // dispatcher is built with this channel.
  std::shared_ptr<qv::testing::RecordingChannel> channel = std::make_shared<qv::testing::RecordingChannel>();
  qv::bridge::Dispatcher dispatcher{channel};
  qv::bridge::Services services;

  explicit Station(const fs::path& modelFolder) {
    // The folder is set before the command is registered, so the registration already sees the
    // right models.
    services.faceModelFolder = modelFolder;
    qv::faces::registerFindFacesCommand(dispatcher, services);
  }

  // The reply to `request` (answered from the background pool).
  json ask(json request) {
    // The count of scripts serves as the request's id and as the index of its reply. On a new
    // station it is 0: the request is "r0", the wait is for one script, and the reply is read at
    // index 0. This holds as long as requests are asked one after another and each posts one
    // script.
    const std::size_t before = channel->scripts().size();
    request["reqId"] = "r" + std::to_string(before);
    request["cmd"] = "findFaces";
    dispatcher.dispatch(request);
    // An EXPECT, since the ASSERT macros can't be used in a function that returns a value. The
    // long limit leaves room for loading and running the networks. If it passes without a reply,
    // at() below throws instead of reading past the end.
    EXPECT_TRUE(channel->waitFor(before + 1, std::chrono::seconds(120)));
    // A reply script passes two arguments, the request's id and the reply object; index 1 is the
    // object.
    return qv::testing::replyArguments(channel->scripts().at(before))[1];
  }
};

fs::path faceApiFolder() { return fs::path(QV_SOURCE_DIR) / "web" / "node_modules" / "@vladmandic" / "face-api"; }
fs::path samplePhoto(const char* name) { return faceApiFolder() / "demo" / name; }

// The networks' files as face-api's package holds them (the build copies them into the station's models/).
fs::path modelFolder() { return faceApiFolder() / "model"; }

// Four paths that lead to no photo, each with its own reply. The station has its real models, so
// these replies can't come from missing networks.
TEST(FindFacesCommand, FilesItCannotReadAreAnsweredAsPreparingAnswersThem) {
  TempFolder root;
  Station station(modelFolder());
  const std::string jpeg = qv::testing::encodeImage(qv::testing::solidImage(400, 300, {90, 120, 200}), ".jpg[Q=90]");
  const fs::path half = root.path() / "half_prev.jpg";
  // The first half of the bytes keeps the JPEG's start but loses its end, so it is answered with
  // "incomplete", unlike the text file, which is refused for good.
  qv::testing::writeBytes(half, jpeg.substr(0, jpeg.size() / 2));
  const fs::path text = root.path() / "notes_prev.jpg";
  // The name ends in .jpg, so it is the content that gets this file refused.
  qv::testing::writeBytes(text, std::string(300, 't'));
  const fs::path gone = root.path() / "gone_prev.jpg";
  struct Case {
    const char* what;
    fs::path path;
    json expected;
  } cases[] = {
      {"missing", gone, {{"ok", false}, {"error", "Fotoğraf dosyası bulunamadı: " + gone.string()}}},
      {"a folder",
       root.path(),
       {{"ok", false}, {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + root.path().string()}}},
      {"cut short", half, {{"ok", false}, {"incomplete", true}, {"error", "Fotoğraf dosyası henüz tamamlanmadı"}}},
      {"not an image", text, {{"ok", false}, {"error", "Fotoğraf açılamadı (bozuk ya da desteklenmeyen dosya)"}}},
  };
  // One station answers the four in turn, so a file that can't be read must not spoil the requests
  // after it.
  for (const auto& c : cases) EXPECT_EQ(station.ask({{"path", c.path.string()}}), c.expected) << c.what;

  // Refused at once, before any work.
  station.dispatcher.dispatchText(R"({"reqId":"bad","cmd":"findFaces"})");
  // Read without waiting, so the refusal must have been posted before dispatchText returned. The
  // keys come in alphabetical order because nlohmann::json keeps objects sorted.
  EXPECT_EQ(station.channel->scripts().back(),
            R"(window.__qvNativeReply && window.__qvNativeReply("bad", {"error":"Eksik veri","ok":false});)");
}

// The models folder exists but is empty, and the photo is a good one, so the missing networks are
// the one thing left to fail.
TEST(FindFacesCommand, WithoutItsModelFilesTheStationSaysFacesAreUnavailable) {
  TempFolder root;
  fs::create_directories(root.path() / "models");
  Station station(root.path() / "models");
  const fs::path photo = root.path() / "a_prev.jpg";
  qv::testing::writeBytes(photo, qv::testing::encodeImage(qv::testing::solidImage(64, 48, {10, 20, 30}), ".jpg"));
  const json expected = {{"ok", false}, {"error", "Yüz modelleri yüklenemedi"}, {"facesUnavailable", true}};
  EXPECT_EQ(station.ask({{"path", photo.string()}}), expected);
  // Asked again on the same station: a failed load must give the same full reply, not another
  // error or a hang.
  EXPECT_EQ(station.ask({{"path", photo.string()}}), expected) << "and stays so";
}

TEST(FindFacesCommand, FindsThePeopleOfAPhotoInItsPreviewSize) {
  const fs::path photo = samplePhoto("sample1.jpg");
  ASSERT_TRUE(fs::exists(photo)) << "web/node_modules is missing: run scripts/setup";
  TempFolder root;
  Station station(modelFolder());
  const json r = station.ask({{"path", photo.string()}, {"minScore", 0.5}, {"minSize", 0.015}});
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(r["version"], 2) << "descriptors of format version 2 unless asked otherwise";
  // 1920 x 1280: faces are found in the preview's size.
  EXPECT_EQ(r["width"], 1600);
  // 1280 x 1600 / 1920 is 1066.67, which is rounded to 1067.
  EXPECT_EQ(r["height"], 1067);
  const json& faces = r["faces"];
  // Asserted, since the loops below would prove nothing over an empty list.
  ASSERT_EQ(faces.size(), 3u) << "three people";
  for (const auto& f : faces) {
    const auto& box = f["box"];
    const double x = box["x"], y = box["y"], w = box["width"], h = box["height"];
    EXPECT_GE(f["score"].get<double>(), 0.5);
    // Boxes are in pixels of the preview and must lie inside it; the extra 0.001 allows for
    // rounding in the sums.
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1600.001 && y + h <= 1067.001) << box.dump();
    // The smallest size is a fraction of the preview's longer side, held against the box's longer
    // side: 0.015 x 1600 is 24 pixels.
    EXPECT_GE(std::max(w, h), 0.015 * 1600);
    // Asserted before single points are picked by index below. Points may leave the box by up to
    // half its size: with x = 100 and w = 80, a point's x may lie between 60 and 220.
    ASSERT_EQ(f["landmarks"].size(), 68u);
    for (const auto& p : f["landmarks"]) {
      EXPECT_TRUE(p[0] > x - w / 2 && p[0] < x + 1.5 * w && p[1] > y - h / 2 && p[1] < y + 1.5 * h) << p.dump();
    }
    // Left eye (36..41) above the mouth (48..67) and left of the right eye (42..47).
    EXPECT_LT(f["landmarks"][36][1].get<double>(), f["landmarks"][57][1].get<double>());
    EXPECT_LT(f["landmarks"][36][0].get<double>(), f["landmarks"][45][0].get<double>());
    ASSERT_EQ(f["descriptor"].size(), 128u);
  }
  // Three different people: far apart by the service's measure (it takes under 0.45 as the same).
  for (std::size_t i = 0; i < faces.size(); ++i)
    for (std::size_t j = i + 1; j < faces.size(); ++j)
      EXPECT_GT(qv::testing::descriptorDistance(faces[i]["descriptor"], faces[j]["descriptor"]), 0.45)
          << i << " and " << j;

  // Version 1 finds the same faces and landmarks; only the descriptors differ.
  const json first = station.ask({{"path", photo.string()}, {"minScore", 0.5}, {"minSize", 0.015}, {"version", 1}});
  EXPECT_EQ(first["version"], 1);
  // The counts must agree before the loop uses one index for both lists.
  ASSERT_EQ(first["faces"].size(), faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // Exact equality, also in the order of the faces: the version must have no influence on
    // detection.
    EXPECT_EQ(first["faces"][i]["box"], faces[i]["box"]);
    EXPECT_EQ(first["faces"][i]["landmarks"], faces[i]["landmarks"]);
    EXPECT_GT(qv::testing::descriptorDistance(first["faces"][i]["descriptor"], faces[i]["descriptor"]), 0.05) << i;
  }

  // Faces smaller than asked get nothing; a score nothing reaches finds nothing.
  EXPECT_EQ(station.ask({{"path", photo.string()}, {"minSize", 0.5}})["faces"], json::array());
  // The faces must be an empty list. A failed reply has no "faces", which would read as null here
  // and not equal [].
  EXPECT_EQ(station.ask({{"path", photo.string()}, {"minScore", 1}})["faces"], json::array());
}

}  // namespace
