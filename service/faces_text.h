#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::service {

// A face descriptor: the 128 numbers the face library computes for one face.
constexpr std::size_t kDescriptorLength = 128;
using Descriptor = std::array<float, kDescriptorLength>;

// The face formats this service compares (docs/faces-format.md): descriptors of one version are
// compared only with descriptors of the same version.
constexpr int kFirstFaceVersion = 1;
constexpr int kLastFaceVersion = 2;

struct StoredFace {
  int version = kFirstFaceVersion;
  Descriptor descriptor{};
};

// The faces in a photo's "faces_json" text: a JSON list of face objects, each with its format
// version ("v": 1 or 2) and its "descriptor" (128 numbers). Faces of another version or without a
// usable descriptor are skipped; a text that is not a list ("", damaged JSON, an object) holds no faces.
std::vector<StoredFace> facesFromFacesJson(std::string_view text);

// A guest's descriptor as sent to "find_faces": a JSON list of exactly 128 numbers, each finite as
// a 32-bit float. Empty for anything else.
std::optional<Descriptor> parseDescriptor(std::string_view text);

}  // namespace qv::service
