#pragma once

#include "faces/face_chip.h"
#include "faces/face_networks.h"
#include "faces/rgb_image.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::faces {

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

// The descriptors' format versions (docs/faces-format.md): 1 the recognition net on face-api's
// square cut around the eyes and mouth, unturned; 2 on the face's chip (face_chip.h).
constexpr int kFirstFaceVersion = 1;
constexpr int kFaceVersion = 2;

// What counts: a box scored at least `minScore` whose longer side is at least `minSize` times the
// image's long edge gets landmarks and a descriptor of format `version`.
struct FaceQuery {
  double minScore = 0.5;
  double minSize = 0.0;
  int version = kFaceVersion;
};

// The faces of `image`: the detector on the image padded to a square (black at the bottom or
// right) and resized to 512 px, its overlapping boxes suppressed (best score first, overlap over
// 0.5 is the same face), then for every box that counts the landmark net on its crop and the
// recognition net on the face's chip (version 2), or on the square face-api aligns from the eyes
// and mouth (version 1: face-api's own steps); faces in the detector's order (best score first).
// Version 2 then takes a second look at the boxes scored too low, turned (second_look.h): the faces
// it finds follow, in its order.
std::vector<FoundFace> findFaces(const FaceModels& models, const RgbImage& image, const FaceQuery& query);

// The detector's input for `image`: size x size x 3, values 0..255.
Tensor detectorInput(const RgbImage& image, int size);

// Greedy suppression over `boxes` ([ymin, xmin, ymax, xmax] each): indices of the kept boxes, best
// score first; a box is kept when its score is over `minScore` and it overlaps no kept box by
// more than 0.5 (intersection over union); at most `maxCount`.
std::vector<int> suppress(const std::vector<float>& boxes, const std::vector<float>& scores, double minScore,
                          int maxCount = 100);

}  // namespace qv::faces
