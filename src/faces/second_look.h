#pragma once

#include "faces/face_chip.h"
#include "faces/rgb_image.h"
#include "faces/tensor_ops.h"

#include <vector>

namespace qv::faces {

// A second look at faces the detector scores too low on the upright photo because they lie turned in
// it: a head laid on a shoulder or bowed, a photo taken askew. The detector was trained on faces
// about upright; a face turned 40 degrees or more scores 0.2 to 0.5 where an upright face scores
// over 0.9. Each box it scored so (no face found over it) is shown to the detector again, turned
// 30 degrees either way, in one more run of the detector over a grid of such views; a box it then
// scores at least the minimum is a face, turned as its view was (docs/faces-format.md, version 2).

// The lowest upright score that earns a box a second look.
constexpr double kSecondLookFrom = 0.2;
// How far each view is turned, either way, in degrees.
constexpr double kSecondLookTurn = 30.0;
// The views a side of the detector's input (512 px): 4 x 4 views of 128 px, two for each box.
constexpr int kSecondLookGrid = 4;
// How much of the photo around a box its view shows: the box's longer side this many times.
constexpr double kSecondLookGrowth = 2.0;
// The most samples a side a view's pixels are read with (as the landmark net's squares).
constexpr int kSecondLookSamples = 4;

// A box in the image's pixels.
struct PixelRect {
  double x = 0, y = 0, width = 0, height = 0;
  Point2 middle() const { return {x + width / 2, y + height / 2}; }
  bool holds(Point2 p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
};

// The boxes worth a second look: of `candidates` (best upright score first), those whose middle lies
// in none of the `faces` already found, the first as many as there are views for.
std::vector<PixelRect> secondLookBoxes(const std::vector<PixelRect>& candidates, const std::vector<PixelRect>& faces);

// The views of `boxes`: for box i, views 2i and 2i+1, turned by -kSecondLookTurn and +kSecondLookTurn.
// Each maps a pixel of its 128 px view to the image: the box made square about its middle, grown
// kSecondLookGrowth times, turned.
std::vector<Similarity> secondLookViews(const std::vector<PixelRect>& boxes);

// The detector's input of the second look: the views in rows of kSecondLookGrid, left to right, top
// to bottom; slots without a view are black.
Tensor secondLookInput(const RgbImage& image, const std::vector<Similarity>& views);

// A face the second look found: its box turned as its view was.
struct TurnedFace {
  double score = 0;
  PixelRect bounds;   // the turned box's bounds in the image, cut to it
  Similarity square;  // the turned box made square about its middle: pixel (u, v) of a `size` px square
                      // read through it (squareSize below) lies on the image
  double side = 0;    // the turned box's longer side, in the image's pixels
};

// The faces in the second look's detector output (`boxes` [ymin, xmin, ymax, xmax] fractions of the
// input, `kept` their suppressed indices over the minimum score, best first): each box taken to the
// view its middle lies in and cut to it, then into the image. A box in a slot without a view, one
// whose middle lies in a face already found (`faces`) or in a better face of the second look is left
// out. `squareSize` is the side of the square `TurnedFace::square` reads.
std::vector<TurnedFace> secondLookFaces(const std::vector<float>& boxes, const std::vector<float>& scores,
                                        const std::vector<int>& kept, const std::vector<Similarity>& views,
                                        const std::vector<PixelRect>& faces, int imageWidth, int imageHeight,
                                        int squareSize);

}  // namespace qv::faces
