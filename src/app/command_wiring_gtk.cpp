/*
 * Connects the delegate's dispatcher to the command groups of the bridge, hot folder, printing,
 * upload and other modules in one pass. Besides the dispatcher, a group may receive the services,
 * the upload session or callbacks. Several callbacks hold the delegate by reference, so it must
 * outlive the handlers that keep them; activate_cb creates it once and never deletes it.
 */
#include "app/command_wiring_gtk.h"

#include "app/app_delegate_gtk.h"
#include "app/page_guard_webkit.h"
#include "app/resource_root.h"
#include "bridge/default_handler_gtk.h"
#include "bridge/picker_commands_gtk.h"
#include "bridge/shell_commands.h"
#include "bridge/state_commands.h"
#include "desktop/autostart_commands.h"
#include "desktop/disk_space_command.h"
#include "desktop/notification_commands_gtk.h"
#include "faces/find_faces_command_vips.h"
#include "hotfolder/folder_watch_inotify.h"
#include "hotfolder/hot_folder_commands.h"
#include "prepare/prepare_command_vips.h"
#include "print/print_photo_gtk.h"
#include "print/printer_state_cups.h"
#include "raw/raw_commands_vips.h"
#include "screen/screen_commands_gtk.h"
#include "upload/guest_link_command_soup.h"
#include "upload/upload_commands_soup.h"

namespace qv::app {

void registerAllCommands(AppDelegate& delegate) {
  bridge::registerStateCommands(delegate.dispatcher(), delegate.services());
  // The window is fetched when the callback runs, so a handler gets the delegate's window of that
  // moment.
  bridge::registerPickerCommands(delegate.dispatcher(), [&delegate] { return delegate.window(); });
  bridge::registerShellCommands(delegate.dispatcher(), delegate.services(), [&delegate](const std::string& uri) {
    bridge::openWithDefaultHandler(delegate.window(), uri);
  });
  hotfolder::registerHotFolderCommands(delegate.dispatcher(), delegate.services());
  hotfolder::registerFolderWatchCommand(delegate.dispatcher());
  prepare::registerPrepareCommand(delegate.dispatcher(), delegate.services());
  faces::registerFindFacesCommand(delegate.dispatcher(), delegate.services());
  raw::registerRawCommands(delegate.dispatcher(), delegate.services());
  print::registerPrintCommand(delegate.dispatcher(), delegate.services(), [&delegate] { return delegate.window(); });
  print::registerPrinterStateCommand(delegate.dispatcher());
  // The session pointer is dereferenced here and on the next call, so it must be non-null before
  // registration.
  upload::registerUploadCommands(delegate.dispatcher(), *delegate.uploadSession(), delegate.services());
  upload::registerGuestLinkCommand(delegate.dispatcher(), *delegate.uploadSession());
  // The config folder is looked up on call, whereas the executable path is read once, now, and is
  // empty if that read fails.
  desktop::registerAutostartCommands(
      delegate.dispatcher(), [] { return std::filesystem::path(g_get_user_config_dir()); }, currentExecutablePath());
  desktop::registerDiskSpaceCommand(delegate.dispatcher());
  desktop::registerNotificationCommands(delegate.dispatcher(), [&delegate] { return delegate.window(); });
  // Through these callbacks ScreenShow can put the delegate's scheme handler on a web context and
  // the page guard on a view.
  screen::registerScreenCommands(
      delegate.dispatcher(), delegate.services(),
      std::make_shared<screen::ScreenShow>(screen::ScreenShow::Setup{
          .serveOwnPages = [&delegate](WebKitWebContext* context) { delegate.schemeHandler().registerOn(context); },
          .stationWindow = [&delegate] { return delegate.window(); },
          .stationChannel = delegate.dispatcher().channel(),
          .guardView = [](WebKitWebView* view) { attachPageGuard(view); },
      }));
}

}  // namespace qv::app
