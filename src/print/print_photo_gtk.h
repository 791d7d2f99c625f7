#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "common/gobject_ptr.h"

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace qv::print {

// The application's print settings and page setup. Every job works on copies of them, so a job
// never changes them. Main thread only; created on first use, kept for the life of the process.
struct SharedPrintSetup {
  GtkPrintSettings* settings;
  GtkPageSetup* pageSetup;
};
SharedPrintSetup& sharedPrintSetup();

// The photo as the page will show it: decoded by whichever installed gdk-pixbuf loader reads the
// bytes, with its EXIF orientation applied. Null when the bytes are no image.
common::GObjectPtr<GdkPixbuf> loadPrintImage(std::string_view bytes);

// "printPhoto", and "printPhotoFile" (the same print from the photo's file: its stored slide, the
// slide made again, or the original's bytes, read or made by the station). `parentWindow` gives the
// window the print dialog and progress belong to. Jobs of both run one at a time.
void registerPrintCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services,
                          std::function<GtkWindow*()> parentWindow);

}  // namespace qv::print
