#pragma once

#include "faces/face_finder.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::faces {

// What "findFaces" is asked: the image file's absolute path and what counts as a face.
struct FindFacesRequest {
  std::string path;
  FaceQuery query;
};

// The request, or the reply refusing it ({ok: false, error: "Eksik veri"}) when `path` is missing,
// not a text, empty, not absolute or holds a NUL, `minScore` / `minSize` is there and not a
// number from 0 to 1, or `version` is there and not the integer 1 or 2. Reads only the request object: any JSON value
// may be handed to it.
struct FindFacesCheck {
  std::optional<FindFacesRequest> request;
  nlohmann::json refusal;
};
FindFacesCheck checkFindFacesRequest(const nlohmann::json& request);

// The reply for the faces found in an image of `width` x `height`:
// {ok: true, version, width, height, faces: [{box: {x, y, width, height}, score, landmarks: [[x, y] x 68],
// descriptor: [128]}], ms}; `version` the descriptors' format version.
nlohmann::json facesReply(const std::vector<FoundFace>& faces, int version, int width, int height, long long ms);

}  // namespace qv::faces
