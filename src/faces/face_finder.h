#pragma once

#include "faces/face_networks.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::faces {

// An upright 8-bit sRGB image: rows of width * 3 bytes without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  const unsigned char* rgb = nullptr;
};

// A face found in an image, in its pixels: the detector's box and score, the 68 landmark points,
// and the 128 numbers that tell people apart.
struct FoundFace {
  double x = 0, y = 0, width = 0, height = 0;
  double score = 0;
  std::array<std::array<double, 2>, 68> landmarks{};
  std::array<float, 128> descriptor{};
};

// The three networks, loaded together from one folder of model files.
struct FaceModels {
  FaceDetectorNet detector;
  LandmarkNet landmarks;
  RecognitionNet recognition;

  // From "ssd_mobilenetv1_model", "face_landmark_68_model" and "face_recognition_model"
  // ("-weights_manifest.json" and their weight files) in `folder`; null with `error` set otherwise.
  static std::unique_ptr<FaceModels> load(const std::filesystem::path& folder, std::string& error);
};

// What counts: a box scored at least `minScore` whose longer side is at least `minSize` times the
// image's long edge gets landmarks and a descriptor.
struct FaceQuery {
  double minScore = 0.5;
  double minSize = 0.0;
};

// The faces of `image`: the detector on the image padded to a square (black at the bottom or
// right) and resized to 512 px, its overlapping boxes suppressed (best score first, overlap over
// 0.5 is the same face), then for every box that counts the landmark net on its crop, the face
// aligned from its eyes and mouth, and the recognition net on that crop. The same computation as
// the page's faces worker; faces in the detector's order (best score first).
std::vector<FoundFace> findFaces(const FaceModels& models, const RgbImage& image, const FaceQuery& query);

// The detector's input for `image`: size x size x 3, values 0..255.
Tensor detectorInput(const RgbImage& image, int size);

// Greedy suppression over `boxes` ([ymin, xmin, ymax, xmax] each): indices of the kept boxes, best
// score first; a box is kept when its score is over `minScore` and it overlaps no kept box by
// more than 0.5 (intersection over union); at most `maxCount`.
std::vector<int> suppress(const std::vector<float>& boxes, const std::vector<float>& scores, double minScore,
                          int maxCount = 100);

}  // namespace qv::faces
