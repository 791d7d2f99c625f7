#pragma once

#include "bridge/dispatcher.h"

#include <filesystem>
#include <functional>

namespace qv::desktop {

// "getAutostart" and "setAutostart": whether the station starts when the user logs in, kept as an
// XDG autostart entry under the user's config folder. Both run on the main thread.
void registerAutostartCommands(bridge::Dispatcher& dispatcher, std::function<std::filesystem::path()> configFolder,
                               std::filesystem::path executable);

}  // namespace qv::desktop
