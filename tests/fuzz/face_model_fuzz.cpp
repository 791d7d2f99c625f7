// The face models' files as the station reads them: a manifest (JSON) naming its weights, their
// shapes and quantization, and the weight file they are cut from. The input's first line is the
// manifest, the rest the weight file "m.bin". Whatever they hold, reading them stays inside the
// weight file, and a weight that is read holds as many values as its shape says.
#include "faces/model_weights.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string manifest(input.substr(0, newline));
  const std::map<std::string, std::string> files = {{"m.bin", std::string(input.substr(newline + 1))}};
  std::string error;
  const auto model = qv::faces::ModelWeights::parse(manifest, files, error);
  if (!model) {
    if (error.empty()) abort();
    return 0;
  }
  const auto parsed = nlohmann::json::parse(manifest, nullptr, false);
  for (const auto& group : parsed) {
    for (const auto& entry : group["weights"]) {
      const auto* weight = model->find(entry["name"].get<std::string>());
      if (!weight) continue;
      std::size_t count = 1;
      for (const int side : weight->shape) count *= static_cast<std::size_t>(side);
      if (weight->values.size() != count) abort();
    }
  }
  return 0;
}
