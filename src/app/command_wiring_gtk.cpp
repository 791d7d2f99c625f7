#include "app/command_wiring_gtk.h"

#include "app/app_delegate_gtk.h"
#include "bridge/state_commands.h"
#include "hotfolder/hot_folder_commands.h"

namespace qv::app {

void registerAllCommands(AppDelegate& delegate) {
  bridge::registerStateCommands(delegate.dispatcher(), delegate.services());
  hotfolder::registerHotFolderCommands(delegate.dispatcher(), delegate.services());
}

}  // namespace qv::app
