/*
 * Turns the JSON of a "findFaces" call into a typed request and the found faces back into JSON.
 * The path is checked first, then each optional member overwrites its default in the query only
 * once it has passed its check. The first failure ends the check with one shared refusal,
 * whichever member was at fault.
 */
#include "faces/find_faces_request.h"

#include "prepare/prepare_request.h"

namespace qv::faces {

namespace {

const nlohmann::json kMissingData = {{"ok", false}, {"error", "Eksik veri"}};

// A member that is absent (nullopt, the default stays) or a number from 0 to 1; false otherwise.
bool fractionMember(const nlohmann::json& request, const char* name, double& value) {
  const auto it = request.find(name);
  if (it == request.end()) return true;
  if (!it->is_number()) return false;
  const double v = it->get<double>();
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(v >= 0.0 && v <= 1.0)) return false;
  value = v;
  return true;
}

// An absent `version` (the default stays) or one this station computes: the integer 1 or 2.
bool versionMember(const nlohmann::json& request, int& version) {
  const auto it = request.find("version");
  if (it == request.end()) return true;
  // A floating-point 2.0 is refused here, although its value would match.
  if (!it->is_number_integer()) return false;
  // Read as long long and compared before the cast, so a large number is not cut down to a valid
  // version.
  const auto v = it->get<long long>();
  if (v != kFirstFaceVersion && v != kFaceVersion) return false;
  version = static_cast<int>(v);
  return true;
}

}  // namespace

FindFacesCheck checkFindFacesRequest(const nlohmann::json& request) {
  auto path = prepare::checkPhotoPathRequest(request);
  if (!path.path) return {std::nullopt, kMissingData};
  FindFacesRequest checked{std::move(*path.path), {}};
  // Members are written straight into `checked`; if a later one fails, the partly filled request
  // is dropped with it.
  if (!fractionMember(request, "minScore", checked.query.minScore) ||
      !fractionMember(request, "minSize", checked.query.minSize) || !versionMember(request, checked.query.version)) {
    return {std::nullopt, kMissingData};
  }
  // On success the refusal is JSON null, so callers tell the two cases apart by `request`.
  return {std::move(checked), nullptr};
}

nlohmann::json facesReply(const std::vector<FoundFace>& faces, int version, int width, int height, long long ms) {
  nlohmann::json list = nlohmann::json::array();
  for (const FoundFace& f : faces) {
    nlohmann::json landmarks = nlohmann::json::array();
    // Two numbers in braces become a JSON array; an object would need pairs that start with a
    // string.
    for (const auto& p : f.landmarks) landmarks.push_back({p[0], p[1]});
    nlohmann::json descriptor = nlohmann::json::array();
    for (const float v : f.descriptor) descriptor.push_back(v);
    // Here each inner pair starts with a string, so the braces make objects, and the finished
    // lists are moved in rather than copied.
    list.push_back({{"box", {{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}}},
                    {"score", f.score},
                    {"landmarks", std::move(landmarks)},
                    {"descriptor", std::move(descriptor)}});
  }
  return {{"ok", true},       {"version", version},       {"width", width},
          {"height", height}, {"faces", std::move(list)}, {"ms", ms}};
}

}  // namespace qv::faces
