/*
 * Turns named weights into three convolutional networks and runs them. Each build moves the
 * weights into the net, looks them up by name and size through one WeightReader and stores
 * pointers into them, so a net has to keep owning its weights; run is const and works on local
 * tensors. The detector turns its raw outputs into boxes with the help of anchors stored among its
 * weights, while faceInput prepares a cut-out face for the other two nets. Along the main path the
 * channels one layer puts out are the channels the next is expected to take in.
 */
#include "faces/face_networks.h"

#include <cmath>

namespace qv::faces {

namespace {

// Finds the weights a network needs and says which one is missing or of another shape.
class WeightReader {
 public:
  explicit WeightReader(const ModelWeights& weights) : weights_(weights) {}

  // A null result is noted as a failure but still handed back, so a builder tests ok() before it
  // reads through the pointer.
  const float* vector(const std::string& name, int length) {
    const float* v = weights_.values(name, static_cast<std::size_t>(length));
    if (!v) fail(name);
    return v;
  }

  // A 4-dimensional filter; `in`/`out` checked when not negative.
  Filter filter(const std::string& name, int in = -1, int out = -1) {
    const NamedWeight* w = weights_.find(name);
    if (!w || w->shape.size() != 4 || (in >= 0 && w->shape[2] != in) || (out >= 0 && w->shape[3] != out)) {
      fail(name);
      return {};
    }
    return {w->shape[0], w->shape[1], w->shape[2], w->shape[3], w->values.data()};
  }

  // A depthwise filter [k][k][channels][1] of `kernel` x `kernel`: -> channels, 0 when unfit.
  int depthwiseChannels(const std::string& name, int kernel) {
    const NamedWeight* w = weights_.find(name);
    if (!w || w->shape.size() != 4 || w->shape[0] != kernel || w->shape[1] != kernel || w->shape[3] != 1) {
      fail(name);
      return 0;
    }
    return w->shape[2];
  }

  bool ok() const { return missing_.empty(); }
  const std::string& missing() const { return missing_; }

 private:
  void fail(const std::string& name) {
    // Only the first failure is kept: later lookups ask for sizes that follow from the failed one
    // and would name the wrong weight.
    if (missing_.empty()) missing_ = name;
  }
  const ModelWeights& weights_;
  std::string missing_;
};

// Added to the variance under the square root, so a variance of 0 still gives a finite factor: 1 /
// sqrt(0.001) is about 31.6.
constexpr float kBatchNormEpsilon = 0.0010000000474974513f;

// The net is moved out, not copied: its layers point into its own weights_, and a copy's pointers
// would still lead into the source. This relies on a move leaving the value buffers where they
// are.
template <typename Net>
std::optional<Net> builtOrError(Net&& net, const WeightReader& reader, std::string& error) {
  if (!reader.ok()) {
    error = "weight missing or of another shape: " + reader.missing();
    return std::nullopt;
  }
  return std::move(net);
}

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

// ---- SSD MobileNet v1 ----

std::optional<FaceDetectorNet> FaceDetectorNet::build(ModelWeights weights, std::string& error) {
  FaceDetectorNet net;
  // Moved in before any lookup, so the pointers found lead into the net's own weights and not into
  // the parameter, which is gone after the return.
  net.weights_ = std::move(weights);
  WeightReader r(net.weights_);
  net.stem_.filter = r.filter("MobilenetV1/Conv2d_0_pointwise/weights", 3);
  net.stem_.bias = r.vector("MobilenetV1/Conv2d_0_pointwise/convolution_bn_offset", net.stem_.filter.outChannels);
  int channels = net.stem_.filter.outChannels;
  for (int i = 1; i <= 13 && r.ok(); ++i) {
    const std::string dw = "MobilenetV1/Conv2d_" + std::to_string(i) + "_depthwise/";
    if (r.depthwiseChannels(dw + "depthwise_weights", 3) != channels) break;
    const float* filter = r.vector(dw + "depthwise_weights", 9 * channels);
    const float* scale = r.vector(dw + "BatchNorm/gamma", channels);
    const float* offset = r.vector(dw + "BatchNorm/beta", channels);
    const float* mean = r.vector(dw + "BatchNorm/moving_mean", channels);
    const float* variance = r.vector(dw + "BatchNorm/moving_variance", channels);
    // The folding below reads through all five pointers, so a failed lookup has to end the loop
    // first.
    if (!r.ok()) break;
    // The batch normalisation folded into the filter and an offset once.
    Depthwise& d = net.depthwise_[i - 1];
    d.filter.resize(9 * channels);
    d.bias.resize(channels);
    for (int c = 0; c < channels; ++c) {
      // Normalising computes scale * (v - mean) / sqrt(variance + epsilon) + offset, which equals
      // v * k + (offset - mean * k). As the convolution is linear, k can go into the channel's
      // nine weights. With scale 2, a root of 0.5, mean 0.5 and offset 1, k is 4 and the bias 1 -
      // 0.5 * 4 = -1.
      const float k = scale[c] / std::sqrt(variance[c] + kBatchNormEpsilon);
      for (int t = 0; t < 9; ++t) d.filter[t * channels + c] = filter[t * channels + c] * k;
      d.bias[c] = offset[c] - mean[c] * k;
    }
    const std::string pw = "MobilenetV1/Conv2d_" + std::to_string(i) + "_pointwise/";
    net.pointwise_[i - 1].filter = r.filter(pw + "weights", channels);
    channels = net.pointwise_[i - 1].filter.outChannels;
    net.pointwise_[i - 1].bias = r.vector(pw + "convolution_bn_offset", channels);
  }
  for (int i = 0; i < 8 && r.ok(); ++i) {
    const std::string pw = "Prediction/Conv2d_" + std::to_string(i) + "_pointwise/";
    net.extra_[i].filter = r.filter(pw + "weights", channels);
    channels = net.extra_[i].filter.outChannels;
    net.extra_[i].bias = r.vector(pw + "convolution_bn_offset", channels);
  }
  int anchors = 0;
  for (int i = 0; i < 6 && r.ok(); ++i) {
    const std::string p = "Prediction/BoxPredictor_" + std::to_string(i) + "/";
    net.boxPredictor_[i].filter = r.filter(p + "BoxEncodingPredictor/weights");
    net.boxPredictor_[i].bias = r.vector(p + "BoxEncodingPredictor/biases", net.boxPredictor_[i].filter.outChannels);
    net.classPredictor_[i].filter = r.filter(p + "ClassPredictor/weights");
    net.classPredictor_[i].bias = r.vector(p + "ClassPredictor/biases", net.classPredictor_[i].filter.outChannels);
  }
  if (r.ok()) {
    // Anchors for every position of every prediction map at a 512 px input.
    const int sides[6] = {32, 16, 8, 4, 2, 1};
    // Four box numbers per anchor, so a predictor's output channels divided by 4 are its anchors
    // at one position: 12 channels on the 32 x 32 map would make 1024 * 12 / 4 = 3072.
    for (int i = 0; i < 6; ++i) anchors += sides[i] * sides[i] * net.boxPredictor_[i].filter.outChannels / 4;
    net.anchorCount_ = anchors;
    net.anchors_ = r.vector("Output/extra_dim", anchors * 4);
  }
  return builtOrError(std::move(net), r, error);
}

FaceDetectorNet::Output FaceDetectorNet::run(const Tensor& input) const {
  Tensor x(input.height, input.width, input.channels);
  // Brings 0..255 to -1..1: 0 becomes -1 and 255 becomes 1.
  for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] = input.values[i] / 127.5f - 1.0f;
  Tensor out = conv2d(x, stem_.filter, 2, Padding::Same, stem_.bias, Activation::Relu6);
  x = Tensor();
  Tensor conv11;
  struct Prediction {
    Tensor box;
    Tensor cls;
  };
  std::vector<Prediction> predictions;
  const auto predict = [this, &predictions](const Tensor& from, int i) {
    predictions.push_back(
        {conv2d(from, boxPredictor_[i].filter, 1, Padding::Same, boxPredictor_[i].bias, Activation::None),
         conv2d(from, classPredictor_[i].filter, 1, Padding::Same, classPredictor_[i].bias, Activation::None)});
  };
  for (int i = 1; i <= 13; ++i) {
    // Each stride of 2 halves the map: 512 is 256 after the stem, then 128, 64 and 32 at layers 2,
    // 4 and 6, and 16 at layer 12. The sides listed in build depend on these strides.
    const int stride = (i == 2 || i == 4 || i == 6 || i == 12) ? 2 : 1;
    const Depthwise& d = depthwise_[i - 1];
    Tensor dw = depthwiseConv2d(out, d.filter.data(), 3, stride, Padding::Same, d.bias.data(), Activation::Relu6);
    out = conv2d(dw, pointwise_[i - 1].filter, 1, Padding::Same, pointwise_[i - 1].bias, Activation::Relu6);
    // Layer 12 halves the map, so the 32 x 32 one for the first predictor is kept aside here.
    if (i == 11) conv11 = out;
  }
  predict(conv11, 0);
  conv11 = Tensor();
  predict(out, 1);
  for (int i = 0; i < 8; ++i) {
    out = conv2d(out, extra_[i].filter, i % 2 ? 2 : 1, Padding::Same, extra_[i].bias, Activation::Relu6);
    // The odd layers halve the map, and 1, 3, 5 and 7 feed predictors 2, 3, 4 and 5. The order of
    // these calls matters, because anchors are matched to predictions by position alone.
    if (i % 2) predict(out, (i + 3) / 2);
  }
  Output result;
  result.boxes.reserve(static_cast<std::size_t>(anchorCount_) * 4);
  result.scores.reserve(anchorCount_);
  int a = 0;
  for (const Prediction& p : predictions) {
    const std::size_t count = p.box.values.size() / 4;
    // `a` runs on across the maps while `k` restarts in each; the bound on `a` keeps the reads
    // inside the anchors counted in build.
    for (std::size_t k = 0; k < count && a < anchorCount_; ++k, ++a) {
      // The anchor and the box's code -> its corners.
      const float* anchor = anchors_ + 4 * a;
      const float* code = p.box.values.data() + 4 * k;
      // The code shifts the centre by tenths of the anchor's size and scales the size by an
      // exponential, so a code of zeros gives the anchor itself. For the anchor [0.2, 0.2, 0.6,
      // 0.6] and the code [1, 0, 0, 0] the centre moves from 0.4 to 0.1 * 0.4 + 0.4 = 0.44, and
      // the box is [0.24, 0.2, 0.64, 0.6]. Corners are not clipped, so they may lie outside 0..1.
      const float size0 = anchor[2] - anchor[0];
      const float size1 = anchor[3] - anchor[1];
      const float center0 = anchor[0] + size0 / 2.0f;
      const float center1 = anchor[1] + size1 / 2.0f;
      const float half0 = std::exp(code[2] / 5.0f) * size0 / 2.0f;
      const float mid0 = code[0] / 10.0f * size0 + center0;
      const float half1 = std::exp(code[3] / 5.0f) * size1 / 2.0f;
      const float mid1 = code[1] / 10.0f * size1 + center1;
      result.boxes.insert(result.boxes.end(), {mid0 - half0, mid1 - half1, mid0 + half0, mid1 + half1});
      // Three classes per anchor: the second is "face".
      result.scores.push_back(sigmoid(p.cls.values[3 * k + 1]));
    }
  }
  return result;
}

// ---- 68-point landmarks ----

std::optional<LandmarkNet> LandmarkNet::build(ModelWeights weights, std::string& error) {
  LandmarkNet net;
  net.weights_ = std::move(weights);
  WeightReader r(net.weights_);
  int channels = 3;
  for (int b = 0; b < 4 && r.ok(); ++b) {
    const std::string prefix = "dense" + std::to_string(b) + "/";
    Block& block = net.blocks_[b];
    for (int c = 0; c < 4 && r.ok(); ++c) {
      const std::string conv = prefix + "conv" + std::to_string(c) + "/";
      if (b == 0 && c == 0) {
        block.firstFilter = r.filter(conv + "filters", channels);
        channels = block.firstFilter.outChannels;
        block.firstBias = r.vector(conv + "bias", channels);
        continue;
      }
      Separable& s = block.convs[c];
      if (r.depthwiseChannels(conv + "depthwise_filter", 3) != channels) break;
      s.depthwise = r.vector(conv + "depthwise_filter", 9 * channels);
      s.pointwise = r.filter(conv + "pointwise_filter", channels);
      channels = s.pointwise.outChannels;
      s.bias = r.vector(conv + "bias", channels);
    }
  }
  net.fcWeights_ = r.vector("fc/weights", channels * 136);
  net.fcBias_ = r.vector("fc/bias", 136);
  return builtOrError(std::move(net), r, error);
}

namespace {

// The single bias comes after the pointwise step, and no activation is applied, because the caller
// adds several of these results together before its relu.
Tensor separable(const Tensor& x, const float* depthwise, const Filter& pointwise, const float* bias, int stride) {
  const Tensor d = depthwiseConv2d(x, depthwise, 3, stride, Padding::Same, nullptr, Activation::None);
  return conv2d(d, pointwise, 1, Padding::Valid, bias, Activation::None);
}

}  // namespace

// In each block a convolution reads the relu of the sum of all outputs before it in that block.
// The blocks halve the map from 112 to 56, 28, 14 and 7, which the final pooling turns into one
// value per channel.
std::array<float, 136> LandmarkNet::run(const Tensor& input) const {
  Tensor x = input;
  for (int b = 0; b < 4; ++b) {
    const Block& block = blocks_[b];
    const auto conv = [&block](const Tensor& in, int c, int stride) {
      const Separable& s = block.convs[c];
      return separable(in, s.depthwise, s.pointwise, s.bias, stride);
    };
    Tensor out1 =
        b == 0 ? conv2d(x, block.firstFilter, 2, Padding::Same, block.firstBias, Activation::Relu) : conv(x, 0, 2);
    // The plain convolution of the first block has applied its relu already; the separable one has
    // not.
    if (b != 0) reluInPlace(out1);
    const Tensor out2 = conv(out1, 1, 1);
    Tensor in3 = out1;
    addInPlace(in3, out2);
    reluInPlace(in3);
    const Tensor out3 = conv(in3, 2, 1);
    // out1 + (out2 + out3), then out1 + (out2 + (out3 + out4)), added in that order.
    Tensor sum23 = out2;
    // Float addition rounds at every step, so another grouping of these sums could change the last
    // bits of the result.
    addInPlace(sum23, out3);
    Tensor in4 = out1;
    addInPlace(in4, sum23);
    reluInPlace(in4);
    Tensor sum = conv(in4, 3, 1);
    addInPlace(sum, out3);
    Tensor sum234 = out2;
    addInPlace(sum234, sum);
    x = out1;
    addInPlace(x, sum234);
    reluInPlace(x);
  }
  const Tensor pooled = averagePool(x, 7, 2);
  std::array<float, 136> result{};
  // One feature per channel is what the size of fcWeights_ was checked for, and it holds because a
  // 112 px input leaves a 7 x 7 map for the 7 x 7 pool.
  const int features = static_cast<int>(pooled.values.size());
  for (int o = 0; o < 136; ++o) {
    float acc = 0.0f;
    for (int i = 0; i < features; ++i) acc += pooled.values[i] * fcWeights_[i * 136 + o];
    result[o] = acc + fcBias_[o];
  }
  return result;
}

// ---- recognition ----

std::optional<RecognitionNet> RecognitionNet::build(ModelWeights weights, std::string& error) {
  RecognitionNet net;
  net.weights_ = std::move(weights);
  WeightReader r(net.weights_);
  const auto conv = [&r](const std::string& prefix, int in) {
    Conv c;
    c.filter = r.filter(prefix + "conv/filters", in);
    c.bias = r.vector(prefix + "conv/bias", c.filter.outChannels);
    c.scale = r.vector(prefix + "scale/weights", c.filter.outChannels);
    c.offset = r.vector(prefix + "scale/biases", c.filter.outChannels);
    return c;
  };
  net.stem_ = conv("conv32_down/", 3);
  int channels = net.stem_.filter.outChannels;
  const char* blocks[] = {"conv32_1",     "conv32_2",  "conv32_3",     "conv64_down",     "conv64_1",
                          "conv64_2",     "conv64_3",  "conv128_down", "conv128_1",       "conv128_2",
                          "conv256_down", "conv256_1", "conv256_2",    "conv256_down_out"};
  for (const char* name : blocks) {
    if (!r.ok()) break;
    Residual block;
    // Decides both the stride of the first convolution and the pooling of the shortcut in run;
    // "conv256_down_out" counts as well.
    block.down = std::string(name).find("down") != std::string::npos;
    block.first = conv(std::string(name) + "/conv1/", channels);
    block.second = conv(std::string(name) + "/conv2/", block.first.filter.outChannels);
    const int out = block.second.filter.outChannels;
    // The shortcut adds the input (average-pooled on the way down, its channels doubled with zeros).
    if (r.ok() && out != channels && !(block.down && out == 2 * channels)) {
      // The shortcut has no weights to change its width, so only equal channels fit, or twice as
      // many on the way down: 32 to 64 passes there, 32 to 128 does not.
      error = std::string("residual block of unexpected width: ") + name;
      return std::nullopt;
    }
    channels = out;
    net.blocks_.push_back(block);
  }
  net.fc_ = r.vector("fc", channels * 128);
  return builtOrError(std::move(net), r, error);
}

namespace {

// Convolution, its bias, then the scale layer (times weight, plus offset), each step rounded as a
// step of its own; then relu when asked.
template <typename ConvT>
Tensor scaledConv(const Tensor& x, const ConvT& c, int stride, Padding padding, bool relu) {
  // No activation yet, since relu has to follow the scale layer.
  Tensor out = conv2d(x, c.filter, stride, padding, c.bias, Activation::None);
  const int channels = out.channels;
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    const int ch = static_cast<int>(i % channels);
    float v = out.values[i] * c.scale[ch];
    v = v + c.offset[ch];
    out.values[i] = relu ? std::max(v, 0.0f) : v;
  }
  return out;
}

}  // namespace

std::array<float, 128> RecognitionNet::run(const Tensor& input) const {
  Tensor out = scaledConv(input, stem_, 2, Padding::Valid, true);
  out = maxPool(out, 3, 2);
  for (const Residual& block : blocks_) {
    Tensor y = block.down ? scaledConv(out, block.first, 2, Padding::Valid, true)
                          : scaledConv(out, block.first, 1, Padding::Same, true);
    y = scaledConv(y, block.second, 1, Padding::Same, false);
    // `out` may be moved from here because the first convolution has already read it and the end
    // of the loop gives it a new value.
    Tensor shortcut = block.down ? averagePool(out, 2, 2) : std::move(out);
    // The way down may leave the convolution one row and column short of the pooled input, and
    // with half its channels: zeros make up both.
    Tensor sum(shortcut.height, shortcut.width, y.channels);
    // The sum takes its height and width from the shortcut and its channels from the convolution.
    // On a 36 x 36 map a 3 x 3 kernel with stride 2 and no padding gives 17 x 17, the pool 18 x
    // 18, so the last row and column hold the shortcut alone.
    for (int yy = 0; yy < sum.height; ++yy) {
      for (int xx = 0; xx < sum.width; ++xx) {
        float* s = sum.at(yy, xx);
        const float* from = shortcut.at(yy, xx);
        const bool inside = yy < y.height && xx < y.width;
        const float* conv = inside ? y.at(yy, xx) : nullptr;
        for (int c = 0; c < sum.channels; ++c) {
          const float a = c < shortcut.channels ? from[c] : 0.0f;
          const float b = conv ? conv[c] : 0.0f;
          // The block's closing relu, applied to the sum; this is why the second convolution was
          // run without one.
          s[c] = std::max(a + b, 0.0f);
        }
      }
    }
    out = std::move(sum);
  }
  // The mean of every channel over the map, then the last layer.
  std::vector<float> mean(out.channels, 0.0f);
  const int pixels = out.height * out.width;
  for (int p = 0; p < pixels; ++p) {
    for (int c = 0; c < out.channels; ++c) mean[c] += out.values[static_cast<std::size_t>(p) * out.channels + c];
  }
  for (float& m : mean) m /= static_cast<float>(pixels);
  std::array<float, 128> descriptor{};
  for (int o = 0; o < 128; ++o) {
    float acc = 0.0f;
    // The weights lie channel by channel, 128 outputs each. There is no bias, and the descriptor
    // is not scaled to unit length here.
    for (int c = 0; c < out.channels; ++c) acc += mean[c] * fc_[c * 128 + o];
    descriptor[o] = acc;
  }
  return descriptor;
}

// ---- a face's input ----

Tensor faceInput(const unsigned char* rgb, int imageWidth, int x, int y, int width, int height, int size) {
  const int side = std::max(width, height);
  const int diff = side - std::min(width, height);
  // A part 100 wide and 81 high has a difference of 19: 10 black rows go below it and 9 above, so
  // `top` is 9 and `left` 0.
  const int after = (diff + 1) / 2;  // half the difference rounded up goes after the image
  const int before = diff - after;
  const int left = width < height ? before : 0;
  const int top = height < width ? before : 0;
  // The border is not written below, so its black depends on a new Tensor starting out as zeros.
  Tensor square(side, side, 3);
  for (int row = 0; row < height; ++row) {
    const unsigned char* src = rgb + (static_cast<std::size_t>(y + row) * imageWidth + x) * 3;
    float* dst = square.at(top + row, left);
    for (int i = 0; i < width * 3; ++i) dst[i] = static_cast<float>(src[i]);
  }
  Tensor resized = side == size ? std::move(square) : resizeBilinear(square, size, size);
  const float mean[3] = {122.782f, 117.001f, 104.298f};
  for (std::size_t i = 0; i < resized.values.size(); ++i) {
    // The means are in RGB order, matched by i % 3. Black padding does not end up as 0: its red
    // becomes -122.782 / 255, about -0.48, so the padding has to be there before this step.
    resized.values[i] = (resized.values[i] - mean[i % 3]) / 255.0f;
  }
  return resized;
}

}  // namespace qv::faces
