#pragma once

namespace qv::app {

class AppDelegate;

// Installs every bridge command's handler on the delegate's dispatcher.
void registerAllCommands(AppDelegate& delegate);

}  // namespace qv::app
