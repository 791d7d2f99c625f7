#pragma once

#include <cstddef>
#include <vector>

namespace qv::faces {

// One image's activations, height x width x channels, channels fastest (the layout of the face
// networks' weights: filters are [kernel height][kernel width][in][out]).
struct Tensor {
  int height = 0;
  int width = 0;
  int channels = 0;
  std::vector<float> values;

  Tensor() = default;
  Tensor(int h, int w, int c) : height(h), width(w), channels(c), values(static_cast<std::size_t>(h) * w * c, 0.0f) {}
  float* at(int y, int x) { return values.data() + (static_cast<std::size_t>(y) * width + x) * channels; }
  const float* at(int y, int x) const { return values.data() + (static_cast<std::size_t>(y) * width + x) * channels; }
};

// "same": the output has ceil(input / stride) positions, the input padded with zeros, the odd one at
// the end; "valid": only windows wholly inside the input.
enum class Padding { Same, Valid };
enum class Activation { None, Relu, Relu6 };

// The filter of a convolution: `values` as [kernelHeight][kernelWidth][inChannels][outChannels].
struct Filter {
  int kernelHeight = 0;
  int kernelWidth = 0;
  int inChannels = 0;
  int outChannels = 0;
  const float* values = nullptr;
};

// Convolution plus a per-channel `bias` (may be null) and an activation, as one step.
Tensor conv2d(const Tensor& x, const Filter& filter, int stride, Padding padding, const float* bias,
              Activation activation);

// Depthwise convolution (one kernel x kernel filter per channel, `filter` as [k][k][channels]) plus
// `bias` (may be null) and an activation.
Tensor depthwiseConv2d(const Tensor& x, const float* filter, int kernel, int stride, Padding padding, const float* bias,
                       Activation activation);

Tensor maxPool(const Tensor& x, int window, int stride);      // valid windows only
Tensor averagePool(const Tensor& x, int window, int stride);  // valid windows only

// Bilinear resize without aligned corners and without half-pixel centres: output pixel o reads the
// input at o * (input size / output size).
Tensor resizeBilinear(const Tensor& x, int outHeight, int outWidth);

void addInPlace(Tensor& x, const Tensor& y);  // same shapes
void reluInPlace(Tensor& x);

// Output size and the padding before the first window, as the networks were trained with.
struct Window {
  int outSize = 0;
  int padBefore = 0;
};
Window windowOf(int inSize, int kernel, int stride, Padding padding);

}  // namespace qv::faces
