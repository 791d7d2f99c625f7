#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::faces {

// A network's weights as its model files hold them: a manifest (JSON: groups of `paths` to weight
// files and the `weights` they hold, in order: `name`, `shape`, `dtype`, optional `quantization`
// {dtype "uint8", scale, min}) beside its weight file. Quantized values become q * scale + min.
struct NamedWeight {
  std::vector<int> shape;
  std::vector<float> values;  // float32 entries only; other types are skipped
};

class ModelWeights {
 public:
  // nullopt with `error` set when the manifest or a weight file cannot be read, is not of that
  // form, or holds fewer bytes than the manifest says.
  static std::optional<ModelWeights> load(const std::filesystem::path& manifest, std::string& error);
  // From the manifest's text and its weight files' bytes by name (what load reads).
  static std::optional<ModelWeights> parse(const std::string& manifestText,
                                           const std::map<std::string, std::string>& files, std::string& error);

  // The float values of `name`; null when there is none, or when it does not hold `count` values.
  const float* values(const std::string& name, std::size_t count) const;
  const NamedWeight* find(const std::string& name) const;

 private:
  std::map<std::string, NamedWeight> weights_;
};

}  // namespace qv::faces
