/*
 * Cuts a face out of an image through similarity transforms that run from output pixels to image
 * pixels, so that an output pixel can look up what it shows. A face's landmarks are fitted against
 * a fixed template to place the chip; the landmark net's crops borrow that placement's turn, or
 * all of it, and one bilinear sampler reads the image through whichever transform it is given.
 */
#include "faces/face_chip.h"

#include <algorithm>
#include <cmath>

namespace qv::faces {

namespace {

// dlib's mean face (landmarks of the 68-point scheme, x and y as fractions of the face's square,
// before the margin) at the landmarks the chip is fitted to.
struct MeanPoint {
  int landmark;
  double x, y;
};
constexpr MeanPoint kMeanFace[] = {
    {27, 0.490127, 0.203352}, {28, 0.490127, 0.307009}, {29, 0.490127, 0.409805}, {30, 0.490127, 0.515625},
    {31, 0.36688, 0.587326},  {32, 0.426036, 0.609345}, {33, 0.490127, 0.628106}, {34, 0.554217, 0.609345},
    {35, 0.613373, 0.587326}, {36, 0.121737, 0.216423}, {37, 0.187122, 0.178758}, {38, 0.265825, 0.179852},
    {39, 0.334606, 0.231733}, {40, 0.260918, 0.245099}, {41, 0.182743, 0.244077}, {42, 0.645647, 0.231733},
    {43, 0.714428, 0.179852}, {44, 0.793132, 0.178758}, {45, 0.858516, 0.216423}, {46, 0.79751, 0.244077},
    {47, 0.719335, 0.245099}, {48, 0.254149, 0.780233}, {49, 0.340985, 0.745405}, {50, 0.428858, 0.727388},
    {51, 0.490127, 0.742578}, {52, 0.551395, 0.727388}, {53, 0.639268, 0.745405}, {54, 0.726104, 0.780233},
    {60, 0.290379, 0.784792}, {61, 0.428096, 0.778746}, {62, 0.490127, 0.785343}, {63, 0.552157, 0.778746},
    {64, 0.689874, 0.784792},
};

}  // namespace

// (a, b) is where a unit step along x lands, and a step along y grows as much: a = 3, b = 4 gives
// 5.
double Similarity::scale() const { return std::sqrt(a * a + b * b); }

std::optional<Similarity> fitSimilarity(const std::vector<Point2>& from, const std::vector<Point2>& to) {
  if (from.size() != to.size() || from.size() < 2) return std::nullopt;
  const double n = static_cast<double>(from.size());
  Point2 mf, mt;
  for (std::size_t i = 0; i < from.size(); ++i) {
    mf.x += from[i].x;
    mf.y += from[i].y;
    mt.x += to[i].x;
    mt.y += to[i].y;
  }
  mf = {mf.x / n, mf.y / n};
  mt = {mt.x / n, mt.y / n};
  // With both sets centred, a = sum(p . q) / sum|p|^2 and b = sum(p x q) / sum|p|^2 minimise the
  // squared distances (the two-dimensional case of Umeyama's fit, the turn kept proper).
  double spread = 0, dot = 0, cross = 0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const double px = from[i].x - mf.x, py = from[i].y - mf.y;
    const double qx = to[i].x - mt.x, qy = to[i].y - mt.y;
    spread += px * px + py * py;
    dot += px * qx + py * qy;
    cross += px * qy - py * qx;
  }
  // Written as a negation so that a NaN spread is refused along with zero, which would divide by
  // zero below.
  if (!(spread > 0) || !std::isfinite(dot) || !std::isfinite(cross)) return std::nullopt;
  Similarity s;
  s.a = dot / spread;
  s.b = cross / spread;
  // The shift takes the mean of `from` onto the mean of `to`. With (0, 0), (2, 0) going to (5, 5),
  // (5, 9), spread is 2, dot 0 and cross 4, so a = 0, b = 2 and the shift is (5, 5).
  s.tx = mt.x - (s.a * mf.x - s.b * mf.y);
  s.ty = mt.y - (s.b * mf.x + s.a * mf.y);
  return s;
}

const std::vector<TemplatePoint>& chipTemplate() {
  static const std::vector<TemplatePoint> points = [] {
    std::vector<TemplatePoint> out;
    for (const MeanPoint& m : kMeanFace) {
      // The margin lies on both sides, hence the 2: the face's square from 0 to 1 lands on 25 to
      // 125 of 150, and x = 0.490127 on about 74.01.
      out.push_back({m.landmark,
                     {(kChipPadding + m.x) / (2 * kChipPadding + 1) * kChipSize,
                      (kChipPadding + m.y) / (2 * kChipPadding + 1) * kChipSize}});
    }
    return out;
  }();
  return points;
}

std::optional<Similarity> chipPlacement(const std::array<std::array<double, 2>, 68>& landmarks) {
  std::vector<Point2> from, to;
  for (const TemplatePoint& t : chipTemplate()) {
    from.push_back(t.chip);
    to.push_back({landmarks[t.landmark][0], landmarks[t.landmark][1]});
  }
  auto fitted = fitSimilarity(from, to);
  // Landmarks all in one place can still be fitted, but with scale 0, which would read the whole
  // chip from a single point.
  if (!fitted || !(fitted->scale() > 0) || !std::isfinite(fitted->tx) || !std::isfinite(fitted->ty))
    return std::nullopt;
  return fitted;
}

Similarity turnedSquare(Point2 middle, double side, double turn, int size) {
  // Image pixels per crop pixel: 224 read as 112 gives 2, and unturned about (300, 200) the crop's
  // corner lands on (188, 88).
  const double step = side / size;
  Similarity crop;
  crop.a = std::cos(turn) * step;
  crop.b = std::sin(turn) * step;
  // The crop's middle, (size / 2, size / 2), on `middle`.
  const double half = size / 2.0;
  crop.tx = middle.x - (crop.a * half - crop.b * half);
  crop.ty = middle.y - (crop.b * half + crop.a * half);
  return crop;
}

Similarity uprightFaceCrop(double x, double y, double width, double height, const Similarity& placement, int size) {
  // Only the placement's turn is used, not its scale or shift. An 80 x 100 box becomes a square of
  // side 100.
  return turnedSquare({x + width / 2, y + height / 2}, std::max(width, height), std::atan2(placement.b, placement.a),
                      size);
}

Similarity alignedFaceCrop(const Similarity& placement, int size) {
  // Template units per crop pixel, about 2.08 for a 112 px crop (1.55 * 150 / 112). Multiplying a
  // and b by it chains the two scales and leaves the turn as it was.
  const double step = kAlignedCropGrowth * kChipSize / size;
  Similarity crop;
  crop.a = placement.a * step;
  crop.b = placement.b * step;
  // The crop's middle, (size / 2, size / 2), on the chip's middle.
  const double half = size / 2.0;
  const Point2 middle = placement({kChipSize / 2.0, kChipSize / 2.0});
  crop.tx = middle.x - (crop.a * half - crop.b * half);
  crop.ty = middle.y - (crop.b * half + crop.a * half);
  return crop;
}

std::vector<unsigned char> sampleSquare(const RgbImage& image, const Similarity& transform, int size, int mostSamples) {
  std::vector<unsigned char> out(static_cast<std::size_t>(size) * size * 3, 0);
  if (image.width < 2 || image.height < 2 || !image.rgb || size <= 0) return out;
  // A scale of 2.3 gives 3 x 3 samples, an enlarged face one. The inner max keeps the clamp's
  // upper bound from falling below its lower one.
  const int n = std::clamp(static_cast<int>(std::ceil(transform.scale())), 1, std::max(1, mostSamples));
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  for (int v = 0; v < size; ++v) {
    for (int u = 0; u < size; ++u) {
      double sum[3] = {0, 0, 0};
      for (int j = 0; j < n; ++j) {
        // Samples sit evenly about the pixel's own coordinate: n = 1 reads at v, n = 2 at v - 0.25
        // and v + 0.25.
        const double cv = v + (j + 0.5) / n - 0.5;
        for (int i = 0; i < n; ++i) {
          const double cu = u + (i + 0.5) / n - 0.5;
          const Point2 p = transform({cu, cv});
          const double fx = std::floor(p.x), fy = std::floor(p.y);
          // A skipped sample still counts in the n * n divisor, so pixels on the image's border
          // darken. The test also keeps the reads of the right and lower neighbours in bounds, and
          // refuses NaN before the casts.
          if (!(fx >= 0 && fy >= 0 && fx + 1 < image.width && fy + 1 < image.height)) continue;
          const double lx = p.x - fx, ly = p.y - fy;
          const unsigned char* top =
              image.rgb + static_cast<std::size_t>(fy) * rowBytes + static_cast<std::size_t>(fx) * 3;
          const unsigned char* bottom = top + rowBytes;
          for (int c = 0; c < 3; ++c) {
            const double upper = top[c] + (top[c + 3] - top[c]) * lx;
            const double lower = bottom[c] + (bottom[c + 3] - bottom[c]) * lx;
            sum[c] += upper + (lower - upper) * ly;
          }
        }
      }
      unsigned char* o = out.data() + (static_cast<std::size_t>(v) * size + u) * 3;
      for (int c = 0; c < 3; ++c) {
        o[c] = static_cast<unsigned char>(std::clamp(std::floor(sum[c] / (n * n) + 0.5), 0.0, 255.0));
      }
    }
  }
  return out;
}

std::vector<unsigned char> sampleChip(const RgbImage& image, const Similarity& placement) {
  // The chip's first and last pixels on the template's edges: its pixels a little apart.
  const double stretch = static_cast<double>(kChipSize) / (kChipSize - 1);
  // Only a and b grow: the shift is where pixel (0, 0) lands, which stays put, while pixel 149
  // moves to template coordinate 150.
  Similarity t = placement;
  t.a *= stretch;
  t.b *= stretch;
  return sampleSquare(image, t, kChipSize);
}

}  // namespace qv::faces
