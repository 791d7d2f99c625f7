#pragma once

#include "faces/model_weights.h"
#include "faces/tensor_ops.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qv::faces {

// The three networks of face finding, run on this machine's CPU with the weights of their model
// files (SSD MobileNet v1 face detector, the 68-point landmark net, the recognition net after
// dlib's ResNet). Each is built once from its weights and may then be run from several threads.

class FaceDetectorNet {
 public:
  static constexpr int kInputSize = 512;
  // nullopt with `error` naming what is missing when the weights are not this network's.
  static std::optional<FaceDetectorNet> build(ModelWeights weights, std::string& error);

  // Boxes as [ymin, xmin, ymax, xmax] fractions of the square input, and each box's face score.
  struct Output {
    std::vector<float> boxes;
    std::vector<float> scores;
  };
  // `input`: kInputSize x kInputSize x 3, RGB values 0..255.
  Output run(const Tensor& input) const;

 private:
  struct Layer {
    Filter filter;
    const float* bias = nullptr;
  };
  struct Depthwise {
    std::vector<float> filter;  // the batch normalisation folded in
    std::vector<float> bias;
  };
  ModelWeights weights_;
  Layer stem_;
  std::array<Depthwise, 13> depthwise_;
  std::array<Layer, 13> pointwise_;
  std::array<Layer, 8> extra_;
  std::array<Layer, 6> boxPredictor_;
  std::array<Layer, 6> classPredictor_;
  const float* anchors_ = nullptr;
  int anchorCount_ = 0;
};

class LandmarkNet {
 public:
  static constexpr int kInputSize = 112;
  static std::optional<LandmarkNet> build(ModelWeights weights, std::string& error);
  // `input`: 112 x 112 x 3, already made the network's input (see faceInput). -> x, y of the 68
  // points, alternating, as fractions of the input square.
  std::array<float, 136> run(const Tensor& input) const;

 private:
  struct Separable {
    const float* depthwise = nullptr;
    Filter pointwise;
    const float* bias = nullptr;
  };
  struct Block {
    Filter firstFilter;  // the first block starts with a plain convolution
    const float* firstBias = nullptr;
    std::array<Separable, 4> convs;  // convs[0] unused in the first block
  };
  ModelWeights weights_;
  std::array<Block, 4> blocks_;
  const float* fcWeights_ = nullptr;
  const float* fcBias_ = nullptr;
};

class RecognitionNet {
 public:
  static constexpr int kInputSize = 150;
  static std::optional<RecognitionNet> build(ModelWeights weights, std::string& error);
  // `input`: 150 x 150 x 3, already made the network's input (see faceInput). -> the descriptor.
  std::array<float, 128> run(const Tensor& input) const;

 private:
  struct Conv {
    Filter filter;
    const float* bias = nullptr;
    const float* scale = nullptr;
    const float* offset = nullptr;
  };
  struct Residual {
    Conv first;
    Conv second;
    bool down = false;
  };
  ModelWeights weights_;
  Conv stem_;
  std::vector<Residual> blocks_;
  const float* fc_ = nullptr;
};

// The part x, y, width x height (inside the image) of an RGB image (rows of imageWidth * 3 bytes)
// as the landmark and recognition nets take a face: padded to a square with black (half the
// difference after, the rest before), resized to size x size bilinearly, the mean colour taken off
// and divided by 255.
Tensor faceInput(const unsigned char* rgb, int imageWidth, int x, int y, int width, int height, int size);

}  // namespace qv::faces
