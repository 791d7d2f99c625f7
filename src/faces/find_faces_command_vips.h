#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "faces/find_faces_request.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace qv::faces {

// The reply of "findFaces" for a checked request, made on the calling thread (it blocks).
nlohmann::json findFacesReply(const std::filesystem::path& modelFolder, const FindFacesRequest& request);

// Where the face networks are read from: the station's own data folder (Services::faceModelFolder).
std::filesystem::path faceModelFolder(const bridge::Services& services);

// "findFaces": the request is checked on the calling (main) thread; the image is decoded and its
// faces found on the background pool (the decode is one of the two at a time) and the reply is sent
// from there. The networks come from the station's data folder (faceModelFolder).
void registerFindFacesCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services);

}  // namespace qv::faces
