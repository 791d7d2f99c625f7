// The chip of a face (format version 2): the template it is fitted to, the least-squares similarity
// fit, and the sampler, on points and images made for each case.

#include "faces/face_chip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using qv::faces::kChipSize;
using qv::faces::Point2;
using qv::faces::Similarity;

Similarity turned(double degrees, double scale, double tx, double ty) {
  const double r = degrees * std::numbers::pi / 180;
  return {scale * std::cos(r), scale * std::sin(r), tx, ty};
}

std::array<std::array<double, 2>, 68> landmarksOf(const Similarity& placement) {
  std::array<std::array<double, 2>, 68> marks{};
  for (auto& m : marks) m = {1e6, -1e6};  // the points the chip is not fitted to do not count
  for (const auto& t : qv::faces::chipTemplate()) {
    const Point2 p = placement(t.chip);
    marks[t.landmark] = {p.x, p.y};
  }
  return marks;
}

TEST(FaceChipTemplate, EyesLevelTheFaceInTheMiddleWithItsMargin) {
  const auto& points = qv::faces::chipTemplate();
  ASSERT_EQ(points.size(), 33u);
  Point2 left, right;
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const auto& t : points) {
    if (t.landmark >= 36 && t.landmark <= 41) left = {left.x + t.chip.x / 6, left.y + t.chip.y / 6};
    if (t.landmark >= 42 && t.landmark <= 47) right = {right.x + t.chip.x / 6, right.y + t.chip.y / 6};
    minX = std::min(minX, t.chip.x), maxX = std::max(maxX, t.chip.x);
    minY = std::min(minY, t.chip.y), maxY = std::max(maxY, t.chip.y);
    EXPECT_FALSE(t.landmark < 27 || (t.landmark > 54 && t.landmark < 60) || t.landmark > 64) << t.landmark;
  }
  EXPECT_NEAR(left.y, right.y, 1e-9);
  EXPECT_NEAR((left.x + right.x) / 2, kChipSize / 2.0, 1.5);  // the face's middle, within 1 %
  // A quarter of the mean face's square on each side: its square is 150 / 1.5 = 100 px.
  EXPECT_GT(minX, 25 + 100 * 0.12 - 1e-6);
  EXPECT_LT(maxX, 125 - 100 * 0.14 + 1e-6);
  EXPECT_NEAR(minY, 25 + 100 * 0.178758, 1e-4);  // the upper eyelids
  EXPECT_NEAR(maxY, 25 + 100 * 0.785343, 1e-4);  // the inner lower lip's middle
}

TEST(FaceChipFit, RecoversTheTurnScaleAndShiftThatMadeThePoints) {
  const struct Case {
    const char* what;
    Similarity made;
  } cases[] = {
      {"unchanged", {1, 0, 0, 0}},
      {"shifted", turned(0, 1, 312.5, -40)},
      {"turned 20 degrees", turned(20, 1, 0, 0)},
      {"turned -20 degrees, half size", turned(-20, 0.5, 800, 600)},
      {"upside down, 6 times larger", turned(180, 6, 1200, 900)},
  };
  for (const auto& c : cases) {
    const auto fitted = qv::faces::chipPlacement(landmarksOf(c.made));
    ASSERT_TRUE(fitted) << c.what;
    EXPECT_NEAR(fitted->a, c.made.a, 1e-9) << c.what;
    EXPECT_NEAR(fitted->b, c.made.b, 1e-9) << c.what;
    EXPECT_NEAR(fitted->tx, c.made.tx, 1e-6) << c.what;
    EXPECT_NEAR(fitted->ty, c.made.ty, 1e-6) << c.what;
  }
}

TEST(FaceChipFit, NoisyPointsGetTheLeastSquaresFitAndNoPointsNone) {
  // Two points moved apart symmetrically: the fit lies between, with the scale of the mean.
  const std::vector<Point2> from = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const std::vector<Point2> to = {{-1, 0}, {11, 0}, {-1, 10}, {11, 10}};
  const auto fit = qv::faces::fitSimilarity(from, to);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->a, 1.1, 1e-12);
  EXPECT_NEAR(fit->b, 0, 1e-12);
  EXPECT_NEAR((*fit)({5, 5}).x, 5, 1e-12);
  EXPECT_NEAR((*fit)({5, 5}).y, 5, 1e-12);
  // A mirror image is never fitted: the best proper turn of a flipped square is no turn at all.
  const auto mirrored = qv::faces::fitSimilarity(from, {{10, 0}, {0, 0}, {10, 10}, {0, 10}});
  ASSERT_TRUE(mirrored);
  EXPECT_NEAR(mirrored->a, 0, 1e-12);
  EXPECT_NEAR(mirrored->b, 0, 1e-12);
  EXPECT_FALSE(qv::faces::chipPlacement(landmarksOf({0, 0, 5, 5}))) << "every landmark in one place";
  EXPECT_FALSE(qv::faces::fitSimilarity({{1, 1}}, {{2, 2}}));
  EXPECT_FALSE(qv::faces::fitSimilarity({{1, 1}, {2, 2}}, {{2, 2}}));
  EXPECT_FALSE(qv::faces::fitSimilarity({{1, 1}, {1, 1}}, {{2, 2}, {3, 3}}));
}

struct Image {
  int width, height;
  std::vector<unsigned char> rgb;
  template <typename F>
  Image(int w, int h, F f) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] = f(x, y, c);
  }
  qv::faces::RgbImage view() const { return {width, height, rgb.data()}; }
};

int chipAt(const std::vector<unsigned char>& chip, int u, int v, int c) {
  return chip[(static_cast<std::size_t>(v) * kChipSize + u) * 3 + c];
}

TEST(FaceChipSampler, BilinearAtTheChipsPointsBlackOutsideTheImage) {
  // Red grows with x, green with y, blue is fixed: a bilinear read of it is exact.
  const Image ramp(400, 300, [](int x, int y, int c) { return c == 0 ? x / 2 : c == 1 ? y / 2 : 77; });
  const double stretch = double(kChipSize) / (kChipSize - 1);
  // One image pixel per template pixel, shifted by a fraction: chip pixel (u, v) reads
  // (u * stretch + 100.25, v * stretch + 50.5).
  const auto chip = qv::faces::sampleChip(ramp.view(), {1, 0, 100.25, 50.5});
  ASSERT_EQ(chip.size(), std::size_t(kChipSize) * kChipSize * 3);
  for (const auto& [u, v] : {std::pair{0, 0}, {10, 20}, {149, 149}, {75, 3}}) {
    const double x = u * stretch + 100.25, y = v * stretch + 50.5;
    // The ramp's value between its pixels, as the sampler reads it.
    const auto lerp = [](double p, auto f) {
      const double f0 = std::floor(p);
      return f(int(f0)) + (f(int(f0) + 1) - f(int(f0))) * (p - f0);
    };
    EXPECT_EQ(chipAt(chip, u, v, 0), int(std::floor(lerp(x, [](int i) { return i / 2; }) + 0.5))) << u << "," << v;
    EXPECT_EQ(chipAt(chip, u, v, 1), int(std::floor(lerp(y, [](int i) { return i / 2; }) + 0.5))) << u << "," << v;
    EXPECT_EQ(chipAt(chip, u, v, 2), 77);
  }
  // Placed over the image's top left corner: what lies outside is black, what lies inside is not.
  const auto corner = qv::faces::sampleChip(ramp.view(), {1, 0, -20, -20});
  EXPECT_EQ(chipAt(corner, 5, 5, 2), 0);
  EXPECT_EQ(chipAt(corner, 5, 100, 2), 0);
  EXPECT_EQ(chipAt(corner, 100, 100, 2), 77);
  // Its last column reads x = 149 * stretch + 250.5 = 400.5: past the image's last pixel.
  const auto right = qv::faces::sampleChip(ramp.view(), {1, 0, 250.5, 0});
  EXPECT_EQ(chipAt(right, 149, 10, 2), 0);
  EXPECT_EQ(chipAt(right, 140, 10, 2), 77);
}

TEST(FaceChipSampler, ATurnedPlacementReadsTheTurnedImage) {
  // Left half dark, right half light. Turned a quarter, the chip's rows run along the image's
  // columns backwards: its top shows the light half, its bottom the dark one.
  const Image halves(300, 300, [](int x, int, int) { return x < 150 ? 20 : 220; });
  const auto chip = qv::faces::sampleChip(halves.view(), {0, 1, 225, 75});  // (u, v) -> (225 - v, 75 + u)
  EXPECT_EQ(chipAt(chip, 75, 10, 0), 220);                                  // x = 225 - 10 = 215: the light half
  EXPECT_EQ(chipAt(chip, 75, 140, 0), 20);                                  // x = 225 - 140.9 = 84: the dark half
}

TEST(FaceChipSampler, ALargeFaceIsShrunkWithoutAliasing) {
  // Stripes one pixel wide, black and white: read 4 image pixels per chip pixel, every chip pixel
  // averages them to mid grey. A single bilinear read at these points would give pure black or white.
  const Image stripes(800, 800, [](int x, int, int) { return x % 2 ? 255 : 0; });
  const auto chip = qv::faces::sampleChip(stripes.view(), {4.0 * (kChipSize - 1) / kChipSize, 0, 50, 50});
  int lo = 255, hi = 0;
  for (int v = 0; v < kChipSize; v += 7)
    for (int u = 0; u < kChipSize; u += 3)
      lo = std::min(lo, chipAt(chip, u, v, 0)), hi = std::max(hi, chipAt(chip, u, v, 0));
  EXPECT_GE(lo, 120);
  EXPECT_LE(hi, 135);
}

}  // namespace

namespace {

TEST(FaceChipUprightCrop, SitsOnTheBoxAndTurnsAsTheFaceDoes) {
  const auto crop = qv::faces::uprightFaceCrop(100, 200, 80, 120, turned(15, 0.8, 0, 0), 112);
  const Point2 middle = crop({56, 56});
  EXPECT_NEAR(middle.x, 140, 1e-9);
  EXPECT_NEAR(middle.y, 260, 1e-9);
  EXPECT_NEAR(std::atan2(crop.b, crop.a), 15 * std::numbers::pi / 180, 1e-12);
  EXPECT_NEAR(crop.scale(), 120.0 / 112, 1e-12) << "the box's longer side over the crop";
}

TEST(FaceChipAlignedCrop, PutsEveryFaceAtTheSamePlaceWhateverItsTurnSizeAndPlace) {
  // Where a point of the image lies in the crop: the crop's transform undone.
  const auto inCrop = [](const Similarity& crop, Point2 p) {
    const double k = crop.a * crop.a + crop.b * crop.b, dx = p.x - crop.tx, dy = p.y - crop.ty;
    return Point2{(crop.a * dx + crop.b * dy) / k, (crop.a * dy - crop.b * dx) / k};
  };
  const double step = qv::faces::kAlignedCropGrowth * qv::faces::kChipSize / 112;
  for (const Similarity& placement : {turned(0, 1, 0, 0), turned(15, 0.8, 40, 90), turned(-30, 3.5, 900, -20)}) {
    const Similarity crop = qv::faces::alignedFaceCrop(placement, 112);
    EXPECT_NEAR(std::atan2(crop.b, crop.a), std::atan2(placement.b, placement.a), 1e-12);
    for (const auto& t : qv::faces::chipTemplate()) {
      const Point2 at = inCrop(crop, placement(t.chip));
      EXPECT_NEAR(at.x, 56 + (t.chip.x - qv::faces::kChipSize / 2.0) / step, 1e-9) << t.landmark;
      EXPECT_NEAR(at.y, 56 + (t.chip.y - qv::faces::kChipSize / 2.0) / step, 1e-9) << t.landmark;
    }
  }
}

}  // namespace
