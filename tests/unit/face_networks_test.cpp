// The face networks' building blocks: convolutions and pools against plain loops, the padding the
// networks were trained with, reading model files, and the overlap suppression of the detector.

#include "faces/face_finder.h"
#include "faces/model_weights.h"
#include "faces/tensor_ops.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using qv::faces::Activation;
using qv::faces::Filter;
using qv::faces::Padding;
using qv::faces::Tensor;

// The generator is shared by reference, so successive calls give different but repeatable values.
// Adding a case in the middle of a table therefore changes the data of the cases after it.
Tensor randomTensor(int h, int w, int c, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  Tensor t(h, w, c);
  for (float& v : t.values) v = value(rng);
  return t;
}

std::vector<float> randomValues(std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  return v;
}

// A convolution the slow way, every output a sum over its window.
Tensor plainConv(const Tensor& x, const std::vector<float>& f, int k, int co, int stride, Padding padding,
                 const std::vector<float>& bias, bool depthwise) {
  // The window comes from the function the networks use, so this reference checks the sums but not
  // the padding. The table of sizes and paddings below pins that down separately.
  const auto rows = qv::faces::windowOf(x.height, k, stride, padding);
  const auto cols = qv::faces::windowOf(x.width, k, stride, padding);
  // A depthwise convolution filters each channel by itself, so it has as many outputs as inputs
  // and `co` is not used.
  const int outChannels = depthwise ? x.channels : co;
  Tensor out(rows.outSize, cols.outSize, outChannels);
  for (int oy = 0; oy < out.height; ++oy)
    for (int ox = 0; ox < out.width; ++ox)
      for (int o = 0; o < outChannels; ++o) {
        // Summing in double keeps the reference's own rounding well below the limits the results
        // are compared with.
        double sum = bias[o];
        for (int ky = 0; ky < k; ++ky)
          for (int kx = 0; kx < k; ++kx) {
            // Position in the input before clipping: with stride 2 and one row of padding, output
            // row 0 reads rows -1, 0 and 1, and output row 1 reads rows 1, 2 and 3.
            const int iy = oy * stride - rows.padBefore + ky;
            const int ix = ox * stride - cols.padBefore + kx;
            // Places outside the input add nothing, which is the same as padding with zeros.
            if (iy < 0 || ix < 0 || iy >= x.height || ix >= x.width) continue;
            if (depthwise) {
              // Depthwise weights lie by row, column, channel, with one weight per channel at each
              // place.
              sum += x.at(iy, ix)[o] * f[(ky * k + kx) * x.channels + o];
            } else {
              // Full weights lie by row, column, input channel, output channel, the last running
              // fastest. With k = 3, 4 inputs and 8 outputs, the weight at row 1, column 2, input
              // 3, output 2 is number (5 * 4 + 3) * 8 + 2 = 186.
              for (int i = 0; i < x.channels; ++i)
                sum += x.at(iy, ix)[i] * f[((ky * k + kx) * x.channels + i) * co + o];
            }
          }
        out.at(oy, ox)[o] = static_cast<float>(sum);
      }
  return out;
}

void expectNear(const Tensor& a, const Tensor& b, float limit, const std::string& what) {
  // The sizes are settled first because the loop indexes both value lists by the length of the
  // first. A failed ASSERT leaves this helper but not the calling test, which goes on with its
  // next comparison.
  ASSERT_EQ(a.height, b.height) << what;
  ASSERT_EQ(a.width, b.width) << what;
  ASSERT_EQ(a.channels, b.channels) << what;
  float worst = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i) worst = std::max(worst, std::abs(a.values[i] - b.values[i]));
  EXPECT_LE(worst, limit) << what;
}

// With Same, the output is the input divided by the stride, rounded up, and the smaller half of
// the padding goes before. For 512, kernel 3, stride 2 that is 256 outputs needing 255 * 2 + 3 =
// 513 places, so one is padded, after the input. With Valid, 150 and kernel 7 give (150 - 7) / 2 +
// 1 = 72, rounding the division down, and an input smaller than its kernel gives 0, not a negative
// size.
TEST(FaceNetworkSteps, PaddingAndOutputSizesAreThoseTheNetworksWereTrainedWith) {
  struct Case {
    int in, kernel, stride;
    Padding padding;
    int out, padBefore;
  } cases[] = {
      {512, 3, 2, Padding::Same, 256, 0},  // the detector's first layer: the odd padding goes after
      {256, 3, 1, Padding::Same, 256, 1}, {7, 3, 2, Padding::Same, 4, 1},
      {150, 7, 2, Padding::Valid, 72, 0},  // the recognition net's first layer
      {35, 3, 2, Padding::Valid, 17, 0},  {8, 3, 2, Padding::Valid, 3, 0},
      {2, 3, 1, Padding::Valid, 0, 0},
  };
  for (const auto& c : cases) {
    const auto w = qv::faces::windowOf(c.in, c.kernel, c.stride, c.padding);
    EXPECT_EQ(w.outSize, c.out) << c.in << " k" << c.kernel << " s" << c.stride;
    EXPECT_EQ(w.padBefore, c.padBefore) << c.in << " k" << c.kernel << " s" << c.stride;
  }
}

TEST(FaceNetworkSteps, ConvolutionsAgreeWithPlainLoops) {
  std::mt19937 rng(7);
  struct Case {
    const char* what;
    int h, w, ci, k, co, stride;
    Padding padding;
  } cases[] = {
      {"pointwise", 9, 7, 16, 1, 12, 1, Padding::Same},
      {"3x3 same, stride 2, odd size", 11, 9, 5, 3, 8, 2, Padding::Same},
      {"7x7 valid, stride 2", 21, 19, 3, 7, 6, 2, Padding::Valid},
      {"3x3 valid", 10, 10, 4, 3, 4, 1, Padding::Valid},
      {"patches made in several pieces", 64, 64, 64, 3, 8, 1, Padding::Same},
  };
  for (const auto& c : cases) {
    const Tensor x = randomTensor(c.h, c.w, c.ci, rng);
    const auto f = randomValues(static_cast<std::size_t>(c.k) * c.k * c.ci * c.co, rng);
    const auto bias = randomValues(c.co, rng);
    // Filter receives a bare pointer to the weights, so the vector has to outlive the call.
    const Tensor fast = qv::faces::conv2d(x, Filter{c.k, c.k, c.ci, c.co, f.data()}, c.stride, c.padding, bias.data(),
                                          Activation::None);
    // The limit is wider than for the depthwise run because these sums also go over all input
    // channels: up to 3 * 3 * 64 = 576 products here, against at most 49 there, so more rounding
    // gathers.
    expectNear(fast, plainConv(x, f, c.k, c.co, c.stride, c.padding, bias, false), 1e-4f, c.what);

    const auto df = randomValues(static_cast<std::size_t>(c.k) * c.k * c.ci, rng);
    const auto dbias = randomValues(c.ci, rng);
    const Tensor depthwise =
        qv::faces::depthwiseConv2d(x, df.data(), c.k, c.stride, c.padding, dbias.data(), Activation::None);
    expectNear(depthwise, plainConv(x, df, c.k, c.ci, c.stride, c.padding, dbias, true), 1e-5f,
               std::string(c.what) + " (depthwise)");
  }
}

// The input 1 gives -2, 3 and 10, and with the bias -1.5, 3.5 and 10.5 before clipping. If the
// bias came after the clipping, the first output would be 0.5 instead of 0, and the last one under
// Relu6 would be 6.5 instead of 6.
TEST(FaceNetworkSteps, ActivationsClipAfterTheBias) {
  Tensor x(1, 1, 1);
  x.values = {1.0f};
  const float weights[3] = {-2.0f, 3.0f, 10.0f};
  const float bias[3] = {0.5f, 0.5f, 0.5f};
  const Filter filter{1, 1, 1, 3, weights};
  const auto relu = qv::faces::conv2d(x, filter, 1, Padding::Same, bias, Activation::Relu);
  EXPECT_EQ(relu.values, (std::vector<float>{0.0f, 3.5f, 10.5f}));
  const auto relu6 = qv::faces::conv2d(x, filter, 1, Padding::Same, bias, Activation::Relu6);
  EXPECT_EQ(relu6.values, (std::vector<float>{0.0f, 3.5f, 6.0f}));
}

TEST(FaceNetworkSteps, PoolsTakeWholeWindowsOnly) {
  Tensor x(5, 5, 1);
  // The values rise along rows and then down, so the maximum is a window's bottom right corner:
  // rows and columns 0 to 2 give 12. The first average is (0 + 1 + 5 + 6) / 4 = 3. Windows of 2
  // with stride 2 would need a sixth row and column for a third step, so the fifth ones are left
  // out.
  for (int i = 0; i < 25; ++i) x.values[i] = static_cast<float>(i);
  const Tensor max = qv::faces::maxPool(x, 3, 2);
  EXPECT_EQ(max.height, 2);
  EXPECT_EQ(max.values, (std::vector<float>{12, 14, 22, 24}));
  const Tensor avg = qv::faces::averagePool(x, 2, 2);
  EXPECT_EQ(avg.height, 2);
  EXPECT_EQ(avg.values, (std::vector<float>{3, 5, 13, 15}));
}

TEST(FaceNetworkSteps, BilinearResizeReadsAtOutputTimesScaleWithoutHalfPixelCentres) {
  Tensor x(2, 2, 1);
  x.values = {0, 10, 20, 30};
  // The scale is 2 / 4 = 0.5, so output column 1 reads the input at 0.5 and gives 5. With
  // half-pixel centres it would read at 1.5 * 0.5 - 0.5 = 0.25 and give 2.5, shifting what the
  // later layers see.
  const Tensor up = qv::faces::resizeBilinear(x, 4, 4);
  // Rows read the input at 0, 0.5, 1, 1.5 (the last two clamp to the last row).
  EXPECT_EQ(up.values, (std::vector<float>{0, 5, 10, 10, 10, 15, 20, 20, 20, 25, 30, 30, 20, 25, 30, 30}));
}

// ---- model files ----

std::string floatBytes(std::initializer_list<float> values) {
  // The floats are copied in the machine's own byte order, four bytes apiece, as the body of a
  // weight file.
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

TEST(FaceModelFiles, QuantizedAndPlainWeightsAreReadInTheManifestsOrder) {
  const std::string manifest = R"([{"paths": ["m.bin"], "weights": [
    {"name": "q", "shape": [2, 2], "dtype": "float32", "quantization": {"dtype": "uint8", "scale": 0.5, "min": -1}},
    {"name": "count", "shape": [1], "dtype": "int32"},
    {"name": "f", "shape": [3], "dtype": "float32"}]}])";
  // The weights follow one another without gaps or names: 4 bytes for "q", 4 for "count", 12 for
  // "f". The integer weight is not kept, but its bytes must still be stepped over, or "f" would
  // start in the filler. The explicit length is needed because the first byte is zero.
  const std::string bin =
      std::string("\x00\x01\x02\xff", 4) + std::string(4, '\x07') + floatBytes({1.5f, -2.0f, 3.25f});
  std::string error;
  const auto model = qv::faces::ModelWeights::parse(manifest, {{"m.bin", bin}}, error);
  ASSERT_TRUE(model) << error;
  const float* q = model->values("q", 4);
  ASSERT_NE(q, nullptr);
  // A quantized byte becomes byte * scale + min, so 255 gives 255 * 0.5 - 1 = 126.5.
  EXPECT_EQ(std::vector<float>(q, q + 4), (std::vector<float>{-1.0f, -0.5f, 0.0f, 126.5f}));
  const float* f = model->values("f", 3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{1.5f, -2.0f, 3.25f}));
  EXPECT_EQ(model->find("count"), nullptr) << "only float weights are kept";
  // The expected count works as a check of the shape: a caller gets null, not a pointer it would
  // read past the end of.
  EXPECT_EQ(model->values("f", 4), nullptr) << "asked with another size";
}

// Most file bodies have the length their manifest would call for, so the refusal comes from the
// fault named and not from missing bytes; the uint16 case brings two bytes for that reason. The
// short file has 4 of the 8 bytes needed. A scale of 1e300 is a valid double, but the values it
// produces exceed the largest float, about 3.4e38.
TEST(FaceModelFiles, BrokenModelFilesAreRefusedWithAReason) {
  const std::string good = R"([{"paths": ["m.bin"], "weights": [{"name": "f", "shape": [2], "dtype": "float32"}]}])";
  struct Case {
    const char* what;
    std::string manifest;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"not JSON", "{", {}},
      {"not a list", R"({"paths": []})", {}},
      {"weight file missing", good, {}},
      {"weight file short", good, {{"m.bin", floatBytes({1.0f})}}},
      {"weight without a shape",
       R"([{"paths": ["m.bin"], "weights": [{"name": "f", "dtype": "float32"}]}])",
       {{"m.bin", floatBytes({1.0f})}}},
      {"negative side",
       R"([{"paths": ["m.bin"], "weights": [{"name": "f", "shape": [-1], "dtype": "float32"}]}])",
       {{"m.bin", floatBytes({1.0f})}}},
      {"quantization without its type",
       R"([{"paths": ["m.bin"], "weights": [{"name": "f", "shape": [1], "dtype": "float32", "quantization": {"dtype": 8, "scale": 1, "min": 0}}]}])",
       {{"m.bin", "a"}}},
      {"quantized beyond a float",
       R"([{"paths": ["m.bin"], "weights": [{"name": "f", "shape": [1], "dtype": "float32", "quantization": {"dtype": "uint8", "scale": 1e300, "min": 0}}]}])",
       {{"m.bin", "a"}}},
      {"unknown quantization",
       R"([{"paths": ["m.bin"], "weights": [{"name": "f", "shape": [1], "dtype": "float32", "quantization": {"dtype": "uint16", "scale": 1, "min": 0}}]}])",
       {{"m.bin", "ab"}}},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so a reason left by an earlier one cannot pass for this one's.
    std::string error;
    EXPECT_FALSE(qv::faces::ModelWeights::parse(c.manifest, c.files, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(FaceModelFiles, ANetworkRefusesWeightsThatAreNotItsOwn) {
  const std::string manifest =
      R"([{"paths": ["m.bin"], "weights": [{"name": "f", "shape": [1], "dtype": "float32"}]}])";
  std::string error;
  auto weights = qv::faces::ModelWeights::parse(manifest, {{"m.bin", floatBytes({1.0f})}}, error);
  ASSERT_TRUE(weights);
  // The file itself parses well, so the refusal comes from looking up the layers by name. The
  // reason has to name the missing weight, which tells a wrong model file from a damaged one.
  EXPECT_FALSE(qv::faces::FaceDetectorNet::build(*weights, error));
  EXPECT_NE(error.find("MobilenetV1/Conv2d_0_pointwise/weights"), std::string::npos) << error;
  EXPECT_FALSE(qv::faces::LandmarkNet::build(*weights, error));
  EXPECT_FALSE(qv::faces::RecognitionNet::build(*weights, error));
}

// ---- suppression ----

TEST(FaceDetectorBoxes, OverlappingBoxesAreOneFaceTheBestScoredKept) {
  // [ymin, xmin, ymax, xmax]
  const std::vector<float> boxes = {
      0.10f, 0.10f, 0.30f, 0.30f,  // 0: a face
      0.11f, 0.11f, 0.31f, 0.31f,  // 1: the same face, scored higher
      0.50f, 0.50f, 0.70f, 0.70f,  // 2: another face
      0.10f, 0.20f, 0.30f, 0.40f,  // 3: half over face 1 (overlap 1/3): kept
      0.60f, 0.60f, 0.80f, 0.80f,  // 4: under the score
      0.20f, 0.20f, 0.20f, 0.40f,  // 5: no area
  };
  // Boxes are taken from the best score down, and one is dropped if it overlaps a box already kept
  // too much. Box 0 shares 0.19 * 0.19 = 0.0361 with box 1 out of a joint area of 0.0439, about
  // 0.82, and goes. Box 5 has no area, so it overlaps nothing: it is kept and removes no other.
  const std::vector<float> scores = {0.8f, 0.9f, 0.7f, 0.6f, 0.4f, 0.95f};
  EXPECT_EQ(qv::faces::suppress(boxes, scores, 0.5), (std::vector<int>{5, 1, 2, 3}));
  // The last argument caps how many boxes are kept, counted from the best score, so the result is
  // the start of the full list.
  EXPECT_EQ(qv::faces::suppress(boxes, scores, 0.5, 2), (std::vector<int>{5, 1}));
  EXPECT_EQ(qv::faces::suppress(boxes, scores, 0.85), (std::vector<int>{5, 1}));
}

TEST(FaceDetectorBoxes, TheDetectorsInputIsTheImagePaddedToASquareAtTheBottomOrRight) {
  // A 4 x 2 image of grey 200 becomes, at 4 px, two rows of 200 over two rows of black.
  const std::vector<unsigned char> rgb(4 * 2 * 3, 200);
  // The image is given as width, height and pixels, while the tensor is read by row and column. At
  // 4 px the longer side keeps its size, so the grey arrives as 200 exactly, not scaled to 0..1.
  // Stretching the image to the square would make rows 2 and 3 grey as well and distort the face.
  const Tensor input = qv::faces::detectorInput({4, 2, rgb.data()}, 4);
  ASSERT_EQ(input.height, 4);
  EXPECT_EQ(input.at(0, 3)[0], 200.0f);
  EXPECT_EQ(input.at(1, 0)[2], 200.0f);
  EXPECT_EQ(input.at(2, 0)[0], 0.0f);
  EXPECT_EQ(input.at(3, 3)[1], 0.0f);
}

}  // namespace
