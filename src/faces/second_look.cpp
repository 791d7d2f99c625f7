/*
 * Gives doubtful detector boxes another try by showing them turned, many in a single detector
 * input. The steps run in order: secondLookBoxes picks the boxes, secondLookViews makes two turned
 * views of each, secondLookInput paints the views into a grid, and secondLookFaces maps the
 * detector's boxes back to the photo. The list of views ties the last two together: a view's index
 * is its grid slot, so both must get the same list in the same order.
 */
#include "faces/second_look.h"

#include "faces/face_networks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::faces {

namespace {

constexpr int kInput = FaceDetectorNet::kInputSize;
// 512 / 4 = 128 pixels a side, without a remainder, so the slots fill the input exactly.
constexpr int kView = kInput / kSecondLookGrid;
constexpr std::size_t kViews = static_cast<std::size_t>(kSecondLookGrid) * kSecondLookGrid;

bool inAny(const std::vector<PixelRect>& rects, Point2 p) {
  return std::any_of(rects.begin(), rects.end(), [p](const PixelRect& r) { return r.holds(p); });
}

}  // namespace

std::vector<PixelRect> secondLookBoxes(const std::vector<PixelRect>& candidates, const std::vector<PixelRect>& faces) {
  std::vector<PixelRect> boxes;
  for (const auto& c : candidates) {
    // Each box uses two slots, so 16 slots stop the list at 8 boxes; as candidates come best
    // first, the weakest are the ones dropped.
    if (boxes.size() * 2 >= kViews) break;
    if (!inAny(faces, c.middle())) boxes.push_back(c);
  }
  return boxes;
}

std::vector<Similarity> secondLookViews(const std::vector<PixelRect>& boxes) {
  std::vector<Similarity> views;
  const double turn = kSecondLookTurn * std::numbers::pi / 180;
  for (const auto& box : boxes) {
    // A box of 100 x 80 gives a square of 200 image pixels shown in 128, so the box's longer side
    // takes about half the view and its surroundings stay visible after the turn.
    const double side = std::max(box.width, box.height) * kSecondLookGrowth;
    for (const double t : {-turn, turn}) views.push_back(turnedSquare(box.middle(), side, t, kView));
  }
  return views;
}

Tensor secondLookInput(const RgbImage& image, const std::vector<Similarity>& views) {
  Tensor input(kInput, kInput, 3);
  // Slot 5 is column 1, row 1, so its top left pixel is (128, 128). Views past the 16th are
  // ignored, and unused slots keep the zeros the tensor starts with.
  for (std::size_t k = 0; k < views.size() && k < kViews; ++k) {
    const auto pixels = sampleSquare(image, views[k], kView, kSecondLookSamples);
    const int left = static_cast<int>(k % kSecondLookGrid) * kView;
    const int top = static_cast<int>(k / kSecondLookGrid) * kView;
    for (int v = 0; v < kView; ++v) {
      float* row = input.at(top + v, left);
      const unsigned char* from = pixels.data() + static_cast<std::size_t>(v) * kView * 3;
      // Bytes become floats unscaled, because the detector takes RGB values of 0..255.
      for (int i = 0; i < kView * 3; ++i) row[i] = from[i];
    }
  }
  return input;
}

std::vector<TurnedFace> secondLookFaces(const std::vector<float>& boxes, const std::vector<float>& scores,
                                        const std::vector<int>& kept, const std::vector<Similarity>& views,
                                        const std::vector<PixelRect>& faces, int imageWidth, int imageHeight,
                                        int squareSize) {
  std::vector<TurnedFace> found;
  // Starts with the known faces and grows with each accepted one. As `kept` is best first, a face
  // seen in both views of a box is kept from the better-scoring view.
  std::vector<PixelRect> taken = faces;
  for (const int i : kept) {
    // The min and max put the edges in order even if the network gives a box's corners swapped.
    const double top = std::min(boxes[4 * i], boxes[4 * i + 2]) * kInput;
    const double left = std::min(boxes[4 * i + 1], boxes[4 * i + 3]) * kInput;
    const double bottom = std::max(boxes[4 * i], boxes[4 * i + 2]) * kInput;
    const double right = std::max(boxes[4 * i + 1], boxes[4 * i + 3]) * kInput;
    // The middle decides the slot: a box from 100 to 200 has its middle at 150, so it belongs to
    // column 1 and is cut to 0..72 there. floor, unlike a plain cast, sends a slightly negative
    // middle to -1, which is refused below.
    const int column = static_cast<int>(std::floor((left + right) / 2 / kView));
    const int row = static_cast<int>(std::floor((top + bottom) / 2 / kView));
    if (column < 0 || row < 0 || column >= kSecondLookGrid || row >= kSecondLookGrid) continue;
    const std::size_t k = static_cast<std::size_t>(row) * kSecondLookGrid + column;
    // Three boxes fill slots 0 to 5; a detection in the black slots after them has no view to map
    // it back.
    if (k >= views.size()) continue;
    // In the view's own pixels, cut to it.
    const double x0 = std::clamp(left - column * kView, 0.0, double(kView));
    const double x1 = std::clamp(right - column * kView, 0.0, double(kView));
    const double y0 = std::clamp(top - row * kView, 0.0, double(kView));
    const double y1 = std::clamp(bottom - row * kView, 0.0, double(kView));
    if (x1 <= x0 || y1 <= y0) continue;
    const Similarity& view = views[k];
    const Point2 middle = view({(x0 + x1) / 2, (y0 + y1) / 2});
    if (inAny(taken, middle)) continue;
    // A turned box has no upright edges in the photo, so its bounds are the extremes of its four
    // mapped corners.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const Point2 corner : {Point2{x0, y0}, Point2{x1, y0}, Point2{x0, y1}, Point2{x1, y1}}) {
      const Point2 p = view(corner);
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    minX = std::max(minX, 0.0), minY = std::max(minY, 0.0);
    maxX = std::min(maxX, double(imageWidth)), maxY = std::min(maxY, double(imageHeight));
    if (maxX <= minX || maxY <= minY) continue;
    TurnedFace face;
    face.score = scores[i];
    face.bounds = {minX, minY, maxX - minX, maxY - minY};
    // Measured before the bounds are cut to the image and without the growth of the upright
    // bounds; scale() turns view pixels into image pixels.
    face.side = std::max(x1 - x0, y1 - y0) * view.scale();
    // atan2 recovers the view's turn from its coefficients, so the face's square is turned just as
    // the view that found it.
    face.square = turnedSquare(middle, face.side, std::atan2(view.b, view.a), squareSize);
    taken.push_back(face.bounds);
    found.push_back(face);
  }
  return found;
}

}  // namespace qv::faces
