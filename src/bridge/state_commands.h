#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace qv::bridge {

// "getSystemState", "saveFileState" and "refreshPrinters".
void registerStateCommands(Dispatcher& dispatcher, const Services& services);

}  // namespace qv::bridge
