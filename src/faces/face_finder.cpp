/*
 * Finds the faces of an image and gives each a descriptor by running three networks in turn. The
 * detector sees the whole image; its boxes are thinned by greedy suppression and turned into image
 * pixels, and those that count pass to the landmark net and then the recognition net, through a
 * chip or an aligned square depending on the version asked for. Boxes scored too low may be tried
 * again, turned, in a second detector run whose faces are appended. A face that fails a step is
 * left out rather than returned half filled.
 */
#include "faces/face_finder.h"

#include "faces/second_look.h"

#include <algorithm>
#include <cmath>

namespace qv::faces {

namespace {

// The limit is strict: two boxes that overlap by exactly 0.5 can both be kept.
constexpr double kOverlapLimit = 0.5;

// Halves go up for negative values too: -2.5 gives -2, where std::round gives -3.
double jsRound(double v) { return std::floor(v + 0.5); }

// Overlap (intersection over union) of boxes i and j.
double overlap(const std::vector<float>& b, int i, int j) {
  // Sorting the corners makes the result the same whichever corner of a box comes first.
  const double yminI = std::min(b[4 * i], b[4 * i + 2]);
  const double xminI = std::min(b[4 * i + 1], b[4 * i + 3]);
  const double ymaxI = std::max(b[4 * i], b[4 * i + 2]);
  const double xmaxI = std::max(b[4 * i + 1], b[4 * i + 3]);
  const double yminJ = std::min(b[4 * j], b[4 * j + 2]);
  const double xminJ = std::min(b[4 * j + 1], b[4 * j + 3]);
  const double ymaxJ = std::max(b[4 * j], b[4 * j + 2]);
  const double xmaxJ = std::max(b[4 * j + 1], b[4 * j + 3]);
  const double areaI = (ymaxI - yminI) * (xmaxI - xminI);
  const double areaJ = (ymaxJ - yminJ) * (xmaxJ - xminJ);
  // An empty box overlaps nothing; leaving here also keeps the union below from being zero.
  if (areaI <= 0 || areaJ <= 0) return 0;
  const double inter = std::max(std::min(ymaxI, ymaxJ) - std::max(yminI, yminJ), 0.0) *
                       std::max(std::min(xmaxI, xmaxJ) - std::max(xminI, xminJ), 0.0);
  // Boxes [0, 0, 2, 2] and [0, 1, 2, 3] share 2 of a union of 4 + 4 - 2 = 6, about 0.33.
  return inter / (areaI + areaJ - inter);
}

// A box in pixels, cut to the image and made whole pixels as the crops are cut: each of its four
// numbers rounded down after clipping.
struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return !(width > 0 && height > 0); }
};

// What is cut off at the left or top also comes off the width or height: x = -10 with width 50
// leaves 0 and 40. A box wholly outside ends with a size of zero or less, which empty() catches.
// Since start and size are both rounded down, their sum cannot pass the image's edge.
PixelBox clipped(double x, double y, double width, double height, int imageWidth, int imageHeight) {
  const double cx = std::max(x, 0.0);
  const double cy = std::max(y, 0.0);
  const double w = std::min(x + width - cx, imageWidth - cx);
  const double h = std::min(y + height - cy, imageHeight - cy);
  return {static_cast<int>(std::floor(cx)), static_cast<int>(std::floor(cy)), static_cast<int>(std::floor(w)),
          static_cast<int>(std::floor(h))};
}

struct Point {
  double x = 0, y = 0;
};

// The mean of the points from `first` to `last`, both included.
Point centerOf(const std::array<std::array<double, 2>, 68>& points, int first, int last) {
  Point sum;
  for (int i = first; i <= last; ++i) {
    sum.x += points[i][0];
    sum.y += points[i][1];
  }
  const double n = last - first + 1;
  return {sum.x / n, sum.y / n};
}

}  // namespace

// Loads and builds one network at a time and stops at the first failure, so `error` tells of that
// one and the later models are not tried.
std::unique_ptr<FaceModels> FaceModels::load(const std::filesystem::path& folder, std::string& error) {
  auto weights = [&folder, &error](const char* name) {
    return ModelWeights::load(folder / (std::string(name) + "-weights_manifest.json"), error);
  };
  auto detectorWeights = weights("ssd_mobilenetv1_model");
  if (!detectorWeights) return nullptr;
  auto detector = FaceDetectorNet::build(std::move(*detectorWeights), error);
  if (!detector) return nullptr;
  auto landmarkWeights = weights("face_landmark_68_model");
  if (!landmarkWeights) return nullptr;
  auto landmarks = LandmarkNet::build(std::move(*landmarkWeights), error);
  if (!landmarks) return nullptr;
  auto recognitionWeights = weights("face_recognition_model");
  if (!recognitionWeights) return nullptr;
  auto recognition = RecognitionNet::build(std::move(*recognitionWeights), error);
  if (!recognition) return nullptr;
  return std::unique_ptr<FaceModels>(
      new FaceModels{std::move(*detector), std::move(*landmarks), std::move(*recognition)});
}

Tensor detectorInput(const RgbImage& image, int size) {
  const int side = std::max(image.width, image.height);
  // The longer side sets the scale for both axes, so faces keep their proportions. 1024 x 768 at
  // size 512 gives 2: input row 400 then reads row 800, which lies in the padding and is black.
  const float scale = static_cast<float>(static_cast<double>(side) / size);
  std::vector<int> x0s(size);
  std::vector<int> x1s(size);
  std::vector<float> lxs(size);
  for (int ox = 0; ox < size; ++ox) {
    const float sx = static_cast<float>(ox) * scale;
    x0s[ox] = static_cast<int>(std::floor(sx));
    // At the far edge both neighbours are the same pixel: with side 256 and size 512, column 511
    // falls on 255.5 and has no pixel 256 to read.
    x1s[ox] = std::min(x0s[ox] + 1, side - 1);
    lxs[ox] = sx - static_cast<float>(x0s[ox]);
  }
  // The image padded with black at the bottom or right to a square.
  const auto at = [&image](int x, int y, int c) -> float {
    return x < image.width && y < image.height
               ? static_cast<float>(image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3 + c])
               : 0.0f;
  };
  Tensor out(size, size, 3);
  float* o = out.values.data();
  for (int oy = 0; oy < size; ++oy) {
    const float sy = static_cast<float>(oy) * scale;
    const int y0 = static_cast<int>(std::floor(sy));
    const int y1 = std::min(y0 + 1, side - 1);
    const float ly = sy - static_cast<float>(y0);
    for (int ox = 0; ox < size; ++ox) {
      for (int c = 0; c < 3; ++c) {
        const float tl = at(x0s[ox], y0, c);
        const float tr = at(x1s[ox], y0, c);
        const float bl = at(x0s[ox], y1, c);
        const float br = at(x1s[ox], y1, c);
        const float top = tl + (tr - tl) * lxs[ox];
        const float bottom = bl + (br - bl) * lxs[ox];
        *o++ = top + (bottom - top) * ly;
      }
    }
  }
  return out;
}

std::vector<int> suppress(const std::vector<float>& boxes, const std::vector<float>& scores, double minScore,
                          int maxCount) {
  std::vector<int> candidates;
  for (int i = 0; i < static_cast<int>(scores.size()); ++i) {
    if (scores[i] > minScore) candidates.push_back(i);
  }
  // Stable, so that boxes of equal score stay in index order and the outcome does not depend on
  // the sort.
  std::stable_sort(candidates.begin(), candidates.end(), [&scores](int a, int b) { return scores[a] > scores[b]; });
  std::vector<int> kept;
  const std::size_t limit = std::min<std::size_t>(maxCount, scores.size());
  for (const int c : candidates) {
    if (kept.size() >= limit) break;
    double score = scores[c];
    for (int j = static_cast<int>(kept.size()) - 1; j >= 0; --j) {
      const double iou = overlap(boxes, c, kept[j]);
      if (iou == 0) continue;
      // Zero marks the candidate as dropped: with a minScore of zero or more it differs from the
      // original score, which is compared after the loop. Only kept boxes are tested against, so a
      // dropped box suppresses no other. If B overlaps the better A by 0.6, and C overlaps B
      // alone, A and C are kept.
      if (iou > kOverlapLimit) score = 0;
      if (score <= minScore) break;
    }
    if (score == scores[c]) kept.push_back(c);
  }
  return kept;
}

namespace {

// The landmark net on a 112 px square read through `crop`, its points in the image's pixels.
std::array<std::array<double, 2>, 68> landmarksThrough(const FaceModels& models, const RgbImage& image,
                                                       const Similarity& crop) {
  const auto square = sampleSquare(image, crop, LandmarkNet::kInputSize, kLandmarkSquareSamples);
  const auto marks =
      models.landmarks.run(faceInput(square.data(), LandmarkNet::kInputSize, 0, 0, LandmarkNet::kInputSize,
                                     LandmarkNet::kInputSize, LandmarkNet::kInputSize));
  std::array<std::array<double, 2>, 68> onImage{};
  for (int p = 0; p < 68; ++p) {
    // The net's points are fractions of its square, so they become crop pixels before `crop` takes
    // them to the image: (0.5, 0.5) is crop pixel (56, 56), the square's middle.
    const Point2 q = crop({marks[2 * p] * static_cast<double>(LandmarkNet::kInputSize),
                           marks[2 * p + 1] * static_cast<double>(LandmarkNet::kInputSize)});
    onImage[p] = {q.x, q.y};
  }
  return onImage;
}

// Version 2's descriptor of `face`, its first landmarks set: the landmark net placed the points on
// the box as it stands (`box`, made square about its middle): on a turned face they are off. Once
// more on the box turned upright; then, fitted to those points, once more on the face already at
// the template's size and place (the box no longer in it), and the chip fitted to that last run's
// points. False when the points fit no chip.
bool describeOnChip(const FaceModels& models, const RgbImage& image, const PixelRect& box, FoundFace& face) {
  // The points of the two later runs serve only to refine the placement; face.landmarks keeps the
  // first ones. The descriptor is written last, so a false return leaves `face` as it was.
  auto placement = chipPlacement(face.landmarks);
  if (!placement) return false;
  placement = chipPlacement(landmarksThrough(
      models, image, uprightFaceCrop(box.x, box.y, box.width, box.height, *placement, LandmarkNet::kInputSize)));
  if (!placement) return false;
  placement = chipPlacement(landmarksThrough(models, image, alignedFaceCrop(*placement, LandmarkNet::kInputSize)));
  if (!placement) return false;
  const auto chip = sampleChip(image, *placement);
  face.descriptor =
      models.recognition.run(faceInput(chip.data(), kChipSize, 0, 0, kChipSize, kChipSize, RecognitionNet::kInputSize));
  return true;
}

}  // namespace

std::vector<FoundFace> findFaces(const FaceModels& models, const RgbImage& image, const FaceQuery& query) {
  std::vector<FoundFace> found;
  if (image.width <= 0 || image.height <= 0 || !image.rgb) return found;
  constexpr int kSize = FaceDetectorNet::kInputSize;
  const auto detected = models.detector.run(detectorInput(image, kSize));
  const std::vector<float>& b = detected.boxes;
  // The boxes are fractions of the padded square: as fractions of the image they grow by the padding.
  const double scale = static_cast<double>(kSize) / std::max(image.width, image.height);
  // For a 1000 x 500 image the scale is 0.512 and the picture fills 512 x 256 of the input, so
  // padX is 1 and padY is 2: a box ending halfway down the square ends at the image's bottom.
  const double padX = kSize / jsRound(image.width * scale);
  const double padY = kSize / jsRound(image.height * scale);
  const double longEdge = std::max(image.width, image.height);
  // With minScore at or below kSecondLookFrom, the first pass already takes in the boxes a second
  // look would start from.
  const bool secondLook = query.version == kFaceVersion && query.minScore > kSecondLookFrom;
  std::vector<PixelRect> faceBoxes;  // every box over the minimum score and size, in pixels
  std::vector<PixelRect> lowBoxes;   // boxes under it that may be faces turned in the picture
  // The lower floor lets weak boxes through without disturbing the strong ones: suppression goes
  // from the best score down, so a weak box cannot displace a better one.
  for (const int i : suppress(b, detected.scores, secondLook ? kSecondLookFrom : query.minScore)) {
    FoundFace face;
    // Clipped to the padded square, not to the image: a box may still reach into the padding and
    // end past the image's edge, which clipped() cuts off for the crop below.
    const double top = std::max(0.0, static_cast<double>(b[4 * i])) * padY;
    const double bottom = std::min(1.0, static_cast<double>(b[4 * i + 2])) * padY;
    const double left = std::max(0.0, static_cast<double>(b[4 * i + 1])) * padX;
    const double right = std::min(1.0, static_cast<double>(b[4 * i + 3])) * padX;
    face.score = detected.scores[i];
    face.x = left * image.width;
    face.y = top * image.height;
    face.width = (right - left) * image.width;
    face.height = (bottom - top) * image.height;
    // Tested before the score, so a box that is too small gets no second look either.
    if (std::max(face.width, face.height) < query.minSize * longEdge) continue;
    // True only when the second look lowered the floor; otherwise suppress() has already dropped
    // these scores.
    if (face.score <= query.minScore) {
      lowBoxes.push_back({face.x, face.y, face.width, face.height});
      continue;
    }
    // Recorded before the steps that can fail, so the second look knows of this box even when no
    // face comes of it.
    faceBoxes.push_back({face.x, face.y, face.width, face.height});

    // Landmarks on the detector's box.
    const PixelBox crop = clipped(face.x, face.y, face.width, face.height, image.width, image.height);
    if (crop.empty()) continue;
    const auto marks = models.landmarks.run(
        faceInput(image.rgb, image.width, crop.x, crop.y, crop.width, crop.height, LandmarkNet::kInputSize));
    const float inputSize = LandmarkNet::kInputSize;
    // The mapping back assumes the crop was scaled until its longer side filled the input, with
    // the shorter side centred. A 50 x 100 crop has inScale 1.12, so inWidth is 56, inHeight 112
    // and padLeft 28; a mark at x = 0.5 gives (56 - 28) / 56 = 0.5, the crop's middle.
    const double inScale = static_cast<double>(LandmarkNet::kInputSize) / std::max(crop.width, crop.height);
    const float inWidth = static_cast<float>(crop.width * inScale);
    const float inHeight = static_cast<float>(crop.height * inScale);
    const float padLeft = crop.width < crop.height
                              ? static_cast<float>(std::abs(crop.width * inScale - crop.height * inScale) / 2)
                              : 0.0f;
    const float padTop = crop.height < crop.width
                             ? static_cast<float>(std::abs(crop.width * inScale - crop.height * inScale) / 2)
                             : 0.0f;
    for (int p = 0; p < 68; ++p) {
      const float rx = (marks[2 * p] * inputSize - padLeft) / inWidth;
      const float ry = (marks[2 * p + 1] * inputSize - padTop) / inHeight;
      // Laid out from the box's own corner, which keeps its fraction, not from the rounded-down
      // crop.x and crop.y.
      face.landmarks[p] = {rx * static_cast<double>(crop.width) + face.x,
                           ry * static_cast<double>(crop.height) + face.y};
    }

    if (query.version == kFaceVersion) {
      // A face whose points fit no chip is left out, since it would have no descriptor to compare.
      if (describeOnChip(models, image, {face.x, face.y, face.width, face.height}, face)) found.push_back(face);
      continue;
    }
    // Version 1, face-api's "dlib alignment": a square from the eyes' and the mouth's centres.
    const Point leftEye = centerOf(face.landmarks, 36, 41);
    const Point rightEye = centerOf(face.landmarks, 42, 47);
    const Point mouth = centerOf(face.landmarks, 48, 67);
    const auto toMouth = [&mouth](const Point& p) {
      return std::sqrt((mouth.x - p.x) * (mouth.x - p.x) + (mouth.y - p.y) * (mouth.y - p.y));
    };
    const double eyeToMouth = (toMouth(leftEye) + toMouth(rightEye)) / 2;
    // The mean distance from eyes to mouth is taken as 0.45 of the square's side: 50 pixels give a
    // side of 111.
    const double size = std::floor(eyeToMouth / 0.45);
    const Point ref{(leftEye.x + rightEye.x + mouth.x) / 3, (leftEye.y + rightEye.y + mouth.y) / 3};
    // The reference point sits halfway across the square and 43% of the way down. With side 111
    // and the point at (200, 150), the corner is (144, 102).
    const double ax = std::floor(std::max(0.0, ref.x - 0.5 * size));
    const double ay = std::floor(std::max(0.0, ref.y - 0.43 * size));
    const PixelBox aligned =
        clipped(ax, ay, std::min(size, crop.width + ax), std::min(size, crop.height + ay), image.width, image.height);
    if (aligned.empty()) continue;
    face.descriptor = models.recognition.run(faceInput(image.rgb, image.width, aligned.x, aligned.y, aligned.width,
                                                       aligned.height, RecognitionNet::kInputSize));
    found.push_back(face);
  }
  // The second look (second_look.h): the boxes scored too low, each turned either way.
  const auto worthIt = secondLookBoxes(lowBoxes, faceBoxes);
  // Without candidates the second detector run is spared. This includes each query with secondLook
  // false, as lowBoxes then stays empty.
  if (worthIt.empty()) return found;
  const auto views = secondLookViews(worthIt);
  const auto again = models.detector.run(secondLookInput(image, views));
  // The full minScore applies again here: the lower floor only chose which boxes to turn, and a
  // turned face must earn the same score as any other.
  const auto turned = secondLookFaces(again.boxes, again.scores, suppress(again.boxes, again.scores, query.minScore),
                                      views, faceBoxes, image.width, image.height, LandmarkNet::kInputSize);
  for (const auto& t : turned) {
    // The size rule is repeated on the turned square's side, because the first pass tested the box
    // as it stood before turning.
    if (t.side < query.minSize * longEdge) continue;
    FoundFace face;
    face.score = t.score;
    face.x = t.bounds.x, face.y = t.bounds.y, face.width = t.bounds.width, face.height = t.bounds.height;
    // Read through the turned square rather than the bounds, so that the net meets the face as the
    // detector did in the turned view.
    face.landmarks = landmarksThrough(models, image, t.square);
    // The square's middle on the image. describeOnChip() uses only the box's middle and longer
    // side, so an unturned box with the same middle and side is enough; the turn comes from the
    // landmarks just found.
    const Point2 middle = t.square({LandmarkNet::kInputSize / 2.0, LandmarkNet::kInputSize / 2.0});
    if (describeOnChip(models, image, {middle.x - t.side / 2, middle.y - t.side / 2, t.side, t.side}, face))
      found.push_back(face);
  }
  return found;
}

}  // namespace qv::faces
