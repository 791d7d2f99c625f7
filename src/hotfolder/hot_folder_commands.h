#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace qv::hotfolder {

// "scanHotFolder" and "saveQueueBlobs": parameters are checked on the calling (main) thread, the
// work runs on the worker pool and replies from there.
void registerHotFolderCommands(bridge::Dispatcher& dispatcher, const bridge::Services& services);

}  // namespace qv::hotfolder
