// The second look's geometry (faces/second_look.h): which boxes get one, where their views lie, and
// how the detector's boxes in those views come back to the photo. The networks' part, a turned face
// found, is in face_versions_test.cpp.

#include "faces/second_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using qv::faces::PixelRect;
using qv::faces::Point2;
using qv::faces::Similarity;

constexpr double kView = 128;  // 512 / 4

TEST(SecondLook, BoxesInsideAFaceAlreadyFoundGetNoneAndAtMostEightDo) {
  const std::vector<PixelRect> faces = {{100, 100, 80, 100}};
  struct Case {
    const char* what;
    std::vector<PixelRect> candidates;
    std::size_t kept;
  } cases[] = {
      {"its middle in a face", {{120, 110, 60, 60}}, 0},
      {"overlapping a face, its middle outside", {{150, 150, 100, 100}}, 1},
      {"apart", {{400, 300, 50, 60}, {10, 10, 30, 30}}, 2},
      {"twelve apart: the eight best", std::vector<PixelRect>(12, PixelRect{600, 20, 40, 40}), 8},
  };
  for (const auto& c : cases) {
    const auto kept = qv::faces::secondLookBoxes(c.candidates, faces);
    EXPECT_EQ(kept.size(), c.kept) << c.what;
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].x, c.candidates[i].x) << c.what;
  }
}

TEST(SecondLook, EachBoxIsSeenTurnedEitherWayAboutItsMiddleTwiceItsSize) {
  const std::vector<PixelRect> boxes = {{200, 100, 60, 80}, {10, 400, 40, 30}};
  const auto views = qv::faces::secondLookViews(boxes);
  ASSERT_EQ(views.size(), 4u);
  for (std::size_t k = 0; k < views.size(); ++k) {
    const PixelRect& box = boxes[k / 2];
    const Point2 middle = views[k]({kView / 2, kView / 2});
    EXPECT_NEAR(middle.x, box.middle().x, 1e-9) << k;
    EXPECT_NEAR(middle.y, box.middle().y, 1e-9) << k;
    EXPECT_NEAR(views[k].scale() * kView, 2 * std::max(box.width, box.height), 1e-9) << k;
    const double degrees = std::atan2(views[k].b, views[k].a) * 180 / std::numbers::pi;
    EXPECT_NEAR(degrees, k % 2 ? 30 : -30, 1e-9) << k;
  }
}

TEST(SecondLook, TheInputShowsEachViewInItsSlotAndBlackElsewhere) {
  // A 64 x 64 image: red left of x = 32, blue right of it.
  std::vector<unsigned char> rgb(64 * 64 * 3, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) rgb[(y * 64 + x) * 3 + (x < 32 ? 0 : 2)] = 200;
  const qv::faces::RgbImage image{64, 64, rgb.data()};
  // One view, unturned, of the image's middle 32 px: slot 0, left half red, right half blue.
  const std::vector<Similarity> views = {{0.25, 0, 16, 16}};
  const auto input = qv::faces::secondLookInput(image, views);
  ASSERT_EQ(input.width, 512);
  const auto at = [&input](int x, int y) {
    const float* p = input.values.data() + (static_cast<std::size_t>(y) * 512 + x) * 3;
    return std::vector<float>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(10, 64), (std::vector<float>{200, 0, 0}));
  EXPECT_EQ(at(120, 64), (std::vector<float>{0, 0, 200}));
  EXPECT_EQ(at(200, 64), (std::vector<float>{0, 0, 0})) << "the slot beside it has no view";
  EXPECT_EQ(at(64, 300), (std::vector<float>{0, 0, 0}));
}

// A detector box ([ymin, xmin, ymax, xmax] fractions of 512) from pixels of the input.
void addBox(std::vector<float>& boxes, std::vector<float>& scores, double x0, double y0, double x1, double y1,
            double score) {
  for (const double v : {y0, x0, y1, x1}) boxes.push_back(static_cast<float>(v / 512));
  scores.push_back(static_cast<float>(score));
}

TEST(SecondLook, ABoxInAViewComesBackToThePhotoTurnedAsItsViewWas) {
  // Two views (one box's): slot 0 unturned at 1 photo px per view px from (1000, 500); slot 1 turned
  // 90 degrees, 2 photo px per view px, its (0, 0) on (300, 300).
  const std::vector<Similarity> views = {{1, 0, 1000, 500}, {0, 2, 300, 300}};
  const std::vector<PixelRect> faces = {{1040, 520, 20, 20}};
  std::vector<float> boxes, scores;
  addBox(boxes, scores, 128 + 32, 16, 128 + 96, 96, 0.9);   // slot 1, 64 x 80
  addBox(boxes, scores, 128 + 40, 20, 128 + 100, 90, 0.8);  // the same face again, a little off
  addBox(boxes, scores, 30, 10, 60, 40, 0.7);               // slot 0, its middle in a face found before
  addBox(boxes, scores, 300, 10, 340, 50, 0.7);             // slot 2: no view there
  addBox(boxes, scores, 100, 80, 140, 120, 0.6);            // its middle in slot 0, cut at its edge
  const std::vector<int> kept = {0, 1, 2, 3, 4};
  const auto found = qv::faces::secondLookFaces(boxes, scores, kept, views, faces, 2000, 1000, 112);
  ASSERT_EQ(found.size(), 2u);

  // Slot 1: view (u, v) is photo (300 - 2v, 300 + 2u).
  const auto& turned = found[0];
  EXPECT_FLOAT_EQ(turned.score, 0.9f);
  EXPECT_NEAR(turned.bounds.x, 300 - 2 * 96, 1e-3);
  EXPECT_NEAR(turned.bounds.y, 300 + 2 * 32, 1e-3);
  EXPECT_NEAR(turned.bounds.width, 2 * 80, 1e-3);
  EXPECT_NEAR(turned.bounds.height, 2 * 64, 1e-3);
  EXPECT_NEAR(turned.side, 2 * 80, 1e-3);
  const Point2 middle = turned.square({56, 56});
  EXPECT_NEAR(middle.x, 300 - 2 * 56, 1e-3);
  EXPECT_NEAR(middle.y, 300 + 2 * 64, 1e-3);
  EXPECT_NEAR(turned.square.scale() * 112, turned.side, 1e-6);
  EXPECT_NEAR(std::atan2(turned.square.b, turned.square.a), std::numbers::pi / 2, 1e-9);

  // Slot 0's box, cut to x 100..128 and y 80..120: unturned, shifted.
  const auto& cut = found[1];
  EXPECT_NEAR(cut.bounds.x, 1100, 1e-3);
  EXPECT_NEAR(cut.bounds.width, 28, 1e-3);
  EXPECT_NEAR(cut.bounds.y, 580, 1e-3);
  EXPECT_NEAR(cut.bounds.height, 40, 1e-3);
}

TEST(SecondLook, BoundsAreCutToThePhoto) {
  const std::vector<Similarity> views = {{1, 0, -50, -20}};
  std::vector<float> boxes, scores;
  addBox(boxes, scores, 20, 0, 100, 60, 0.9);
  const auto found = qv::faces::secondLookFaces(boxes, scores, {0}, views, {}, 40, 30, 112);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].bounds.x, 0, 1e-9);
  EXPECT_NEAR(found[0].bounds.y, 0, 1e-9);
  EXPECT_NEAR(found[0].bounds.width, 40, 1e-9);
  EXPECT_NEAR(found[0].bounds.height, 30, 1e-9);
}

}  // namespace
