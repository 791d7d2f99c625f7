#pragma once

#include "bridge/dispatcher.h"

#include <gtk/gtk.h>

#include <functional>

namespace qv::bridge {

inline constexpr const char* kFolderPanelTitle = "Canlı İzlenecek Düğün Çekim Klasörünü (Hot Folder) Seçin";
inline constexpr const char* kPhotoPanelTitle = "Yüklenecek Düğün Fotoğraflarını Seçin";

// "pickFolder" and "pickPhotos": a file chooser runs modally on the main window, and the reply
// follows when it closes.
void registerPickerCommands(Dispatcher& dispatcher, std::function<GtkWindow*()> mainWindow);

}  // namespace qv::bridge
