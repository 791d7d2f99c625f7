#pragma once

namespace qv::desktop {

// The application's id: its D-Bus name, and the name of its desktop entry, icon and metainfo.
inline constexpr const char* kAppId = "io.quorvel.Station";

}  // namespace qv::desktop
