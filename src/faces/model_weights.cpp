/*
 * Reads a network's weights from a JSON manifest and the binary files it names into float arrays
 * kept by name. load reads the files and hands their bytes to parse, which walks each group's
 * joined bytes with a running offset, in manifest order. The first bad entry ends the parse with
 * error set and no partial model. find and values then look up what parse stored, and the pointers
 * they return belong to the model.
 */
#include "faces/model_weights.h"

#include "common/atomic_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace qv::faces {

namespace {

// Decides how far the offset moves per value, for skipped types too. A name not listed counts as 4
// bytes.
std::size_t bytesPerValue(const std::string& dtype) {
  if (dtype == "uint8" || dtype == "bool") return 1;
  if (dtype == "uint16" || dtype == "float16") return 2;
  return 4;  // float32, int32
}

}  // namespace

std::optional<ModelWeights> ModelWeights::parse(const std::string& manifestText,
                                                const std::map<std::string, std::string>& files, std::string& error) {
  // Parsing without exceptions turns broken JSON into a discarded value, which is not an array and
  // so is refused by the next check.
  const auto manifest = nlohmann::json::parse(manifestText, nullptr, false);
  if (!manifest.is_array()) {
    error = "the manifest is not a list of weight groups";
    return std::nullopt;
  }
  ModelWeights model;
  for (const auto& group : manifest) {
    if (!group.is_object() || !group.contains("paths") || !group["paths"].is_array() || !group.contains("weights") ||
        !group["weights"].is_array()) {
      error = "a weight group without paths or weights";
      return std::nullopt;
    }
    // A group's files hold its weights one after the other, as if they were one file.
    std::string bytes;
    for (const auto& path : group["paths"]) {
      const auto file = path.is_string() ? files.find(path.get<std::string>()) : files.end();
      if (file == files.end()) {
        error = "a weight file is missing";
        return std::nullopt;
      }
      bytes += file->second;
    }
    std::size_t offset = 0;
    for (const auto& entry : group["weights"]) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("shape") ||
          !entry["shape"].is_array() || !entry.contains("dtype") || !entry["dtype"].is_string()) {
        error = "a weight without name, shape or type";
        return std::nullopt;
      }
      NamedWeight weight;
      // Starting at 1 gives an empty shape (a scalar) one value; a side of 0 gives an empty
      // weight.
      std::size_t count = 1;
      for (const auto& side : entry["shape"]) {
        // The range is checked in 64 bits, before the side is narrowed to int.
        if (!side.is_number_integer() || side.get<long long>() < 0 || side.get<long long>() > (1 << 24)) {
          error = "a weight of bad shape";
          return std::nullopt;
        }
        weight.shape.push_back(side.get<int>());
        count *= static_cast<std::size_t>(side.get<int>());
        // Checked after each side, so the product stays within 2^28 * 2^24 = 2^52 and cannot wrap
        // a 64-bit size. Sides of 16384 x 16384 give exactly 2^28 and pass; a further side of 2 is
        // refused.
        if (count > (std::size_t{1} << 28)) {
          error = "a weight of bad shape";
          return std::nullopt;
        }
      }
      const std::string dtype = entry["dtype"].get<std::string>();
      const nlohmann::json* quantization =
          entry.contains("quantization") && entry["quantization"].is_object() ? &entry["quantization"] : nullptr;
      // The file holds the quantized type while dtype names the result: a float32 weight of shape
      // [3, 4] stored as uint8 takes 12 bytes, not 48.
      std::string storedType = dtype;
      if (quantization) {
        const auto q = quantization->find("dtype");
        if (q == quantization->end() || !q->is_string()) {
          error = "a weight quantized in an unknown way";
          return std::nullopt;
        }
        storedType = q->get<std::string>();
      }
      const std::size_t size = count * bytesPerValue(storedType);
      // The offset never passes the end of the bytes, so this subtraction cannot wrap, as offset +
      // size might.
      if (bytes.size() - offset < size) {
        error = "the weight file is shorter than its manifest says";
        return std::nullopt;
      }
      const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
      offset += size;
      // Other types are left only after the offset has moved past them; otherwise the next weight
      // would be read from their bytes.
      if (dtype != "float32") continue;
      if (quantization) {
        const auto& q = *quantization;
        if (storedType != "uint8" || !q.contains("scale") || !q["scale"].is_number() || !q.contains("min") ||
            !q["min"].is_number()) {
          error = "a weight quantized in an unknown way";
          return std::nullopt;
        }
        const double scale = q["scale"].get<double>();
        const double min = q["min"].get<double>();
        weight.values.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          // For example, a stored 200 with scale 0.01 and min -1 becomes 1.0.
          const double v = raw[i] * scale + min;
          // Tested as a double before narrowing to float; the negated form also catches NaN.
          if (!(std::abs(v) <= std::numeric_limits<float>::max())) {
            error = "a quantized weight out of range";
            return std::nullopt;
          }
          weight.values[i] = static_cast<float>(v);
        }
      } else {
        weight.values.resize(count);
        // Copied bytewise because the offset need not be aligned for a float. An empty weight is
        // passed over, as its vector may have no storage to point to.
        if (size > 0) std::memcpy(weight.values.data(), raw, size);
      }
      // A name that occurs again replaces the earlier weight.
      model.weights_[entry["name"].get<std::string>()] = std::move(weight);
    }
  }
  return model;
}

std::optional<ModelWeights> ModelWeights::load(const std::filesystem::path& manifest, std::string& error) {
  std::string text;
  if (!common::readWholeFile(manifest.string(), text)) {
    error = "cannot read " + manifest.filename().string();
    return std::nullopt;
  }
  // Parsed here just to learn the file names; a manifest of the wrong form is left for parse to
  // report.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  std::map<std::string, std::string> files;
  if (parsed.is_array()) {
    for (const auto& group : parsed) {
      if (!group.is_object() || !group.contains("paths") || !group["paths"].is_array()) continue;
      for (const auto& path : group["paths"]) {
        // Weight files sit beside their manifest: a plain file name, nothing else.
        if (!path.is_string()) continue;
        const std::string name = path.get<std::string>();
        // A name passed over here never enters the map, so parse reports its file as missing.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        std::string bytes;
        if (!common::readWholeFile((manifest.parent_path() / name).string(), bytes)) {
          error = "cannot read " + name;
          return std::nullopt;
        }
        files[name] = std::move(bytes);
      }
    }
  }
  auto model = parse(text, files, error);
  if (!model) error = manifest.filename().string() + ": " + error;
  return model;
}

const NamedWeight* ModelWeights::find(const std::string& name) const {
  const auto it = weights_.find(name);
  return it == weights_.end() ? nullptr : &it->second;
}

const float* ModelWeights::values(const std::string& name, std::size_t count) const {
  const NamedWeight* weight = find(name);
  // The exact count lets the caller index that many values without a further check.
  if (!weight || weight->values.size() != count) return nullptr;
  return weight->values.data();
}

}  // namespace qv::faces
