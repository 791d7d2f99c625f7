#pragma once

#include "faces/rgb_image.h"

#include <array>
#include <optional>
#include <vector>

namespace qv::faces {

// A face's chip for the recognition net (faces of format version 2): the face turned, scaled and
// moved onto a fixed template of its landmarks, as dlib cuts the chips its face recognition ResNet
// was trained on (150 x 150 px, a margin of a quarter of the face on every side). The rule is
// written out in docs/faces-format.md; the guests' page computes the same chip (service/guest/).

constexpr int kChipSize = 150;
constexpr double kChipPadding = 0.25;

struct Point2 {
  double x = 0, y = 0;
};

// A similarity transform: x' = a x - b y + tx, y' = b x + a y + ty (a turn, a scale, a shift).
struct Similarity {
  double a = 1, b = 0, tx = 0, ty = 0;
  Point2 operator()(Point2 p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
  // How much longer a length becomes.
  double scale() const;
};

// The similarity that takes `from[i]` closest to `to[i]` (least squares over all pairs; never a
// mirror image). Nullopt when the lists differ in length, hold fewer than two points, or `from` has
// all its points in one place.
std::optional<Similarity> fitSimilarity(const std::vector<Point2>& from, const std::vector<Point2>& to);

// One point of the template: a landmark of the 68-point scheme and where it lies on the chip, in the
// chip's pixels (0 to kChipSize).
struct TemplatePoint {
  int landmark = 0;
  Point2 chip;
};

// The 33 landmarks the chip is fitted to (nose 27-35, eyes 36-47, the upper lip 48-54 and 60-64:
// jaw, eyebrows and lower lip move too much with the face's expression), placed as dlib's mean face
// places them, with the margin.
const std::vector<TemplatePoint>& chipTemplate();

// The transform from the chip's template coordinates to the image's pixels, fitted to a face's 68
// landmarks (in the image's pixels). Nullopt when they fit no transform.
std::optional<Similarity> chipPlacement(const std::array<std::array<double, 2>, 68>& landmarks);

// The square of `side` image pixels about `middle`, turned by `turn` radians, read as `size` px:
// pixel (u, v) of it lies on the image at the returned transform of (u, v).
Similarity turnedSquare(Point2 middle, double side, double turn, int size);

// The square the landmark net is run on a second time (`size` px): the face's box made square
// (its longer side, about its middle), turned as `placement` turns the face so that its eyes are
// level. Crop pixel (u, v) reads the image at the returned transform of (u, v).
Similarity uprightFaceCrop(double x, double y, double width, double height, const Similarity& placement, int size);

// How much larger than the chip the square of the landmark net's last run is (below): measured
// over face-api's sample photos, 1.5 to 1.65 hold the same person closest; at 1.1 to 1.4 the net
// sees too little around a face in profile or bowed, at 1.7 the points blur.
constexpr double kAlignedCropGrowth = 1.55;

// The square the landmark net is run on a last time (`size` px): the chip's square, grown
// kAlignedCropGrowth times about its middle, as `placement` puts it on the image: the face already
// upright, at the template's size and place, whatever its box. Crop pixel (u, v) reads the image at
// the returned transform of (u, v).
Similarity alignedFaceCrop(const Similarity& placement, int size);

// The most samples a side the landmark net's squares are read with (the chip's: 16). A selfie's
// face spans up to 9 image pixels a pixel of those 112 px squares (81 samples each); read with at
// most 4 a side, the distances over face-api's sample photos stayed as they were but for the close
// crops' farthest (0.142 -> 0.150), and the guests' selfie step came back to its time before
// the aligned run.
constexpr int kLandmarkSquareSamples = 4;

// `size` x `size` RGB bytes: pixel (u, v) the image around transform(u, v), read as the chip is
// read (below), n from the transform's own scale, at most `mostSamples`.
std::vector<unsigned char> sampleSquare(const RgbImage& image, const Similarity& transform, int size,
                                        int mostSamples = 16);

// The chip: kChipSize x kChipSize RGB bytes, rows without padding. Chip pixel (u, v) shows the image
// around placement((u, v) * kChipSize / (kChipSize - 1)) (so that the chip's first and last pixels
// sit on the template's edges). Each chip pixel is the mean of n x n bilinear samples spread evenly
// over it, n the image pixels one chip pixel spans, rounded up (1 to 16): a large face is shrunk
// without losing its detail to aliasing. A sample whose four neighbours are not all inside the image
// is black; the mean is rounded to the nearest byte (halves up).
std::vector<unsigned char> sampleChip(const RgbImage& image, const Similarity& placement);

}  // namespace qv::faces
