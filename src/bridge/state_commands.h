#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace qv::bridge {

// "getSystemState", "saveFileState", "refreshPrinters", and the journals beside the state files:
// "appendStateJournal", "readStateJournal", "clearStateJournal".
void registerStateCommands(Dispatcher& dispatcher, const Services& services);

}  // namespace qv::bridge
