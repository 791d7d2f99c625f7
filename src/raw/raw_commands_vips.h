#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace qv::raw {

// RAW files in "preparePhoto", "photoThumbnail" and "findFaces": a request whose `path` has a RAW
// extension is answered here (checked as the command checks it, worked on the background pool);
// every other request goes to the handler installed before, unchanged. Register after those.
void registerRawCommands(bridge::Dispatcher& dispatcher, const bridge::Services& services);

}  // namespace qv::raw
