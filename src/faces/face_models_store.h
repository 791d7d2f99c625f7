#pragma once

#include "faces/face_finder.h"

#include <filesystem>
#include <string>

namespace qv::faces {

// The face networks of `folder` (the station has one), loaded by the first caller (the others
// wait for it) and kept while the station runs (about 50 MB). A set that could not be loaded is
// not tried again: null then, with `error` saying why. Any thread.
// The matrix products run on the caller's thread only: the callers are the background pool's
// threads, already as many as the station lets work on images at once.
const FaceModels* sharedFaceModels(const std::filesystem::path& folder, std::string& error);

}  // namespace qv::faces
