#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "screen/screen_show_webkit.h"

#include <memory>

namespace qv::screen {

// "listMonitors", "openScreenShow", "closeScreenShow", "screenShowFeed" (the show's window) and
// "keepScreenSlide", "dropScreenSlide" (its folder in the storage root), docs/bridge.md.
void registerScreenCommands(bridge::Dispatcher& dispatcher, const bridge::Services& services,
                            std::shared_ptr<ScreenShow> show);

}  // namespace qv::screen
