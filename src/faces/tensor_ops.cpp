/*
 * Runs the layer operations of the face networks on the CPU: convolutions, pooling, resizing and
 * adding. windowOf and validOut settle how many windows fit and where the first starts, then each
 * operation fills a new zeroed tensor. conv2d hands its sums to BLAS as matrix products, while
 * depthwiseConv2d sums channel by channel, four floats at a time. Both end in finish, which adds
 * the bias and applies the activation in one pass. No state is kept between calls, and shapes are
 * taken on trust from the caller.
 */
#include "faces/tensor_ops.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::faces {

namespace {

// im2col's rows are made this many at a time, so that a large layer's patches never need more
// than about 8 MB at once.
constexpr std::size_t kPatchFloats = std::size_t{2} << 20;

// Four floats at a time (GCC's and Clang's vector extension, the width every x86-64 has): the
// build's -O2 leaves loops whose length is known only at run time one float at a time. Each float
// still goes through the same operations in the same order, so the results are the same floats.
using Floats4 = float __attribute__((vector_size(16)));

// memcpy because `p` need not be aligned to 16 bytes, which reading through a Floats4 pointer
// would demand.
Floats4 load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

template <Activation kActivation>
float activated(float v) {
  if constexpr (kActivation == Activation::Relu) return std::max(v, 0.0f);
  if constexpr (kActivation == Activation::Relu6) return std::min(std::max(v, 0.0f), 6.0f);
  return v;
}

template <Activation kActivation>
Floats4 activated4(Floats4 v) {
  // As std::max(v, 0) and std::min(.., 6) choose: the first argument unless the other compares greater.
  if constexpr (kActivation == Activation::Relu || kActivation == Activation::Relu6) v = v < 0.0f ? 0.0f : v;
  if constexpr (kActivation == Activation::Relu6) v = 6.0f < v ? 6.0f : v;
  return v;
}

// With a bias each pixel is a row of its own, since the bias starts again at channel 0. Without
// one the whole buffer is a single row, which leaves at most three floats for the scalar loop. For
// 10 pixels of 6 channels that means 10 rows of 4 + 2 floats with a bias, or one row of 60
// without.
template <Activation kActivation>
void finishAs(float* values, std::size_t pixels, int channels, const float* bias) {
  const std::size_t wide = bias ? static_cast<std::size_t>(channels / 4 * 4) : pixels * channels / 4 * 4;
  const std::size_t rowLength = bias ? static_cast<std::size_t>(channels) : pixels * channels;
  const std::size_t rows = bias ? pixels : 1;
  for (std::size_t p = 0; p < rows; ++p) {
    float* v = values + p * rowLength;
    std::size_t c = 0;
    for (; c < wide; c += 4)
      store4(v + c, activated4<kActivation>(bias ? load4(v + c) + load4(bias + c) : load4(v + c)));
    for (; c < rowLength; ++c) v[c] = activated<kActivation>(bias ? v[c] + bias[c] : v[c]);
  }
}

// Picks the activation once per layer, so the inner loops hold no branch on it. With neither
// activation nor bias the values are already final and nothing runs.
void finish(float* values, std::size_t pixels, int channels, const float* bias, Activation activation) {
  if (activation == Activation::Relu) {
    finishAs<Activation::Relu>(values, pixels, channels, bias);
  } else if (activation == Activation::Relu6) {
    finishAs<Activation::Relu6>(values, pixels, channels, bias);
  } else if (bias) {
    finishAs<Activation::None>(values, pixels, channels, bias);
  }
}

// Input 7, window 3, stride 2 gives (7 - 3) / 2 + 1 = 3 positions. The test comes first because a
// negative difference divided by the stride can round to 0 and yield a position that does not
// exist.
int validOut(int inSize, int window, int stride) { return inSize < window ? 0 : (inSize - window) / stride + 1; }

}  // namespace

Window windowOf(int inSize, int kernel, int stride, Padding padding) {
  if (padding == Padding::Valid) return {validOut(inSize, kernel, stride), 0};
  const int out = (inSize + stride - 1) / stride;
  // For input 512, kernel 3, stride 2 there are 256 positions and 255 * 2 + 3 - 512 = 1 pixel of
  // padding; halved, that puts 0 before and 1 after. With stride 1 the total is 2, one on each
  // side. The max covers strides wider than the kernel, where the sum can be negative.
  const int total = std::max((out - 1) * stride + kernel - inSize, 0);
  return {out, total / 2};
}

// Every output pixel is one row of a matrix product: its input window laid flat, times the filter
// seen as `depth` rows by outChannels columns. This works because the filter's first three
// dimensions are in the same order as a flattened window. The filter's inChannels must equal
// x.channels.
Tensor conv2d(const Tensor& x, const Filter& filter, int stride, Padding padding, const float* bias,
              Activation activation) {
  const Window rows = windowOf(x.height, filter.kernelHeight, stride, padding);
  const Window cols = windowOf(x.width, filter.kernelWidth, stride, padding);
  Tensor out(rows.outSize, cols.outSize, filter.outChannels);
  const std::size_t pixels = static_cast<std::size_t>(out.height) * out.width;
  // A valid window larger than the input leaves no pixels, so there is nothing to hand to BLAS.
  if (pixels == 0) return out;
  const int depth = filter.kernelHeight * filter.kernelWidth * filter.inChannels;
  // With a 1 x 1 kernel and stride 1 the input's pixels already are the flattened windows, so no
  // patches are copied.
  if (filter.kernelHeight == 1 && filter.kernelWidth == 1 && stride == 1) {
    // A pointwise layer: one matrix product of the pixels by the filter.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(pixels), filter.outChannels, depth, 1.0f,
                x.values.data(), depth, filter.values, filter.outChannels, 0.0f, out.values.data(), filter.outChannels);
  } else {
    // A 3 x 3 kernel over 256 channels has a depth of 2304, so 910 patches are made at a time. The
    // lower bound of 1 keeps the loop moving when a single patch is larger than the limit.
    const std::size_t chunk = std::max<std::size_t>(1, kPatchFloats / depth);
    std::vector<float> patches(std::min(chunk, pixels) * depth);
    for (std::size_t first = 0; first < pixels; first += chunk) {
      const std::size_t count = std::min(chunk, pixels - first);
      for (std::size_t i = 0; i < count; ++i) {
        // Output pixels are numbered row by row, so a chunk may start and end in the middle of a
        // row.
        const int oy = static_cast<int>((first + i) / out.width);
        const int ox = static_cast<int>((first + i) % out.width);
        float* patch = patches.data() + i * depth;
        for (int ky = 0; ky < filter.kernelHeight; ++ky) {
          const int iy = oy * stride - rows.padBefore + ky;
          for (int kx = 0; kx < filter.kernelWidth; ++kx) {
            const int ix = ox * stride - cols.padBefore + kx;
            float* dst = patch + (ky * filter.kernelWidth + kx) * filter.inChannels;
            // The buffer is reused from chunk to chunk, so padding has to be written as zeros;
            // skipping it would leave values of an earlier patch.
            if (iy < 0 || iy >= x.height || ix < 0 || ix >= x.width) {
              std::fill(dst, dst + filter.inChannels, 0.0f);
            } else {
              std::copy_n(x.at(iy, ix), filter.inChannels, dst);
            }
          }
        }
      }
      // The factor 0.0f makes BLAS overwrite the output rather than add to it, and the offset
      // places this chunk's rows after those already done.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(count), filter.outChannels, depth, 1.0f,
                  patches.data(), depth, filter.values, filter.outChannels, 0.0f,
                  out.values.data() + first * filter.outChannels, filter.outChannels);
    }
  }
  finish(out.values.data(), pixels, out.channels, bias, activation);
  return out;
}

// Channels never mix here, so there is no matrix product: each window position adds input times
// filter to the output pixel, channel by channel.
Tensor depthwiseConv2d(const Tensor& x, const float* filter, int kernel, int stride, Padding padding, const float* bias,
                       Activation activation) {
  const Window rows = windowOf(x.height, kernel, stride, padding);
  const Window cols = windowOf(x.width, kernel, stride, padding);
  const int channels = x.channels;
  Tensor out(rows.outSize, cols.outSize, channels);
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      // The sums rely on the zeros a new tensor is filled with.
      float* acc = out.at(oy, ox);
      for (int ky = 0; ky < kernel; ++ky) {
        const int iy = oy * stride - rows.padBefore + ky;
        // Skipping a row or column outside the input gives the same sum as zero padding, as it
        // would only add zeros.
        if (iy < 0 || iy >= x.height) continue;
        for (int kx = 0; kx < kernel; ++kx) {
          const int ix = ox * stride - cols.padBefore + kx;
          if (ix < 0 || ix >= x.width) continue;
          const float* in = x.at(iy, ix);
          const float* f = filter + (ky * kernel + kx) * channels;
          int c = 0;
          // Takes whole groups of four; with 6 channels the loop after it does the last two.
          for (; c + 4 <= channels; c += 4) store4(acc + c, load4(acc + c) + load4(in + c) * load4(f + c));
          for (; c < channels; ++c) acc[c] += in[c] * f[c];
        }
      }
    }
  }
  finish(out.values.data(), static_cast<std::size_t>(out.height) * out.width, channels, bias, activation);
  return out;
}

Tensor maxPool(const Tensor& x, int window, int stride) {
  Tensor out(validOut(x.height, window, stride), validOut(x.width, window, stride), x.channels);
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      float* o = out.at(oy, ox);
      // Starts from the window's first pixel instead of zero, so a window of only negative values
      // keeps its true maximum.
      std::copy_n(x.at(oy * stride, ox * stride), x.channels, o);
      for (int ky = 0; ky < window; ++ky) {
        for (int kx = 0; kx < window; ++kx) {
          const float* in = x.at(oy * stride + ky, ox * stride + kx);
          for (int c = 0; c < x.channels; ++c) o[c] = std::max(o[c], in[c]);
        }
      }
    }
  }
  return out;
}

Tensor averagePool(const Tensor& x, int window, int stride) {
  Tensor out(validOut(x.height, window, stride), validOut(x.width, window, stride), x.channels);
  // One divisor serves every window, because valid windows always lie wholly inside the input.
  const float count = static_cast<float>(window * window);
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      float* o = out.at(oy, ox);
      for (int ky = 0; ky < window; ++ky) {
        for (int kx = 0; kx < window; ++kx) {
          const float* in = x.at(oy * stride + ky, ox * stride + kx);
          for (int c = 0; c < x.channels; ++c) o[c] += in[c];
        }
      }
      for (int c = 0; c < x.channels; ++c) o[c] /= count;
    }
  }
  return out;
}

// Columns and their weights are worked out once and reused for each row. Going from 4 to 8 pixels
// the scale is 0.5, so output 3 reads at 1.5, halfway between inputs 1 and 2.
Tensor resizeBilinear(const Tensor& x, int outHeight, int outWidth) {
  Tensor out(outHeight, outWidth, x.channels);
  const float scaleY = static_cast<float>(x.height) / static_cast<float>(outHeight);
  const float scaleX = static_cast<float>(x.width) / static_cast<float>(outWidth);
  std::vector<int> x0s(outWidth);
  std::vector<int> x1s(outWidth);
  std::vector<float> lxs(outWidth);
  for (int ox = 0; ox < outWidth; ++ox) {
    const float sx = static_cast<float>(ox) * scaleX;
    x0s[ox] = static_cast<int>(std::floor(sx));
    // At the far edge the right neighbour is the last column itself: in the same example output 7
    // reads at 3.5, and both neighbours are column 3, which repeats the edge value. Rows are
    // treated alike.
    x1s[ox] = std::min(x0s[ox] + 1, x.width - 1);
    lxs[ox] = sx - static_cast<float>(x0s[ox]);
  }
  for (int oy = 0; oy < outHeight; ++oy) {
    const float sy = static_cast<float>(oy) * scaleY;
    const int y0 = static_cast<int>(std::floor(sy));
    const int y1 = std::min(y0 + 1, x.height - 1);
    const float ly = sy - static_cast<float>(y0);
    for (int ox = 0; ox < outWidth; ++ox) {
      const float* tl = x.at(y0, x0s[ox]);
      const float* tr = x.at(y0, x1s[ox]);
      const float* bl = x.at(y1, x0s[ox]);
      const float* br = x.at(y1, x1s[ox]);
      const float lx = lxs[ox];
      float* o = out.at(oy, ox);
      for (int c = 0; c < x.channels; ++c) {
        // Blends along x in the upper and lower row first, then between the two along y.
        const float top = tl[c] + (tr[c] - tl[c]) * lx;
        const float bottom = bl[c] + (br[c] - bl[c]) * lx;
        o[c] = top + (bottom - top) * ly;
      }
    }
  }
  return out;
}

// Only the lengths of `x` steer the loop, so `y` must have the same shape for the values to line
// up.
void addInPlace(Tensor& x, const Tensor& y) {
  for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] += y.values[i];
}

// Without a bias the layout does not matter, so the tensor is passed as one run of single-channel
// pixels.
void reluInPlace(Tensor& x) { finishAs<Activation::Relu>(x.values.data(), x.values.size(), 1, nullptr); }

}  // namespace qv::faces
