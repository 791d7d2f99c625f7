#pragma once

#include <array>
#include <string_view>

namespace qv::bridge {

// Commands added beside those of kCommandOrder, compared after them (web/README.md documents
// each one).
inline constexpr std::array<std::string_view, 6> kAddedCommands = {
    "preparePhoto", "watchHotFolder", "photoThumbnail", "printPhotoFile", "findFaces", "fetchGuestLink"};

}  // namespace qv::bridge
