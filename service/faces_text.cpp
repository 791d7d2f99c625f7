/*
 * Turns JSON text into fixed-length float descriptors, either one alone or those in a list of
 * versioned faces. Both entry points parse without exceptions, so damaged text fails the array
 * check instead of throwing, and both use the same all-or-nothing conversion.
 */
#include "faces_text.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace qv::service {
namespace {

using Json = nlohmann::json;

std::optional<Descriptor> descriptorFromJson(const Json& value) {
  if (!value.is_array() || value.size() != kDescriptorLength) return std::nullopt;
  Descriptor descriptor{};
  for (std::size_t i = 0; i < kDescriptorLength; ++i) {
    const Json& number = value[i];
    if (!number.is_number()) return std::nullopt;
    const float f = static_cast<float>(number.get<double>());
    // 1e39 is finite as a double but beyond a float's range, so the narrowed value is tested as
    // well.
    if (!std::isfinite(f) || !std::isfinite(number.get<double>())) return std::nullopt;
    descriptor[i] = f;
  }
  return descriptor;
}

}  // namespace

std::vector<StoredFace> facesFromFacesJson(std::string_view text) {
  std::vector<StoredFace> faces;
  Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return faces;
  for (const Json& face : list) {
    if (!face.is_object()) continue;
    const Json version = face.value("v", Json());
    if (!version.is_number_integer()) continue;
    // Range-checked while still wide: cast to int first, 4294967297 would become 1 and pass as
    // version 1.
    const auto v = version.get<long long>();
    if (v < kFirstFaceVersion || v > kLastFaceVersion) continue;
    auto member = face.find("descriptor");
    if (member == face.end()) continue;
    if (auto descriptor = descriptorFromJson(*member)) faces.push_back({static_cast<int>(v), *descriptor});
  }
  return faces;
}

std::optional<Descriptor> parseDescriptor(std::string_view text) {
  return descriptorFromJson(Json::parse(text, nullptr, false));
}

}  // namespace qv::service
