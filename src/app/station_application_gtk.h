#pragma once

#include "app/app_delegate_gtk.h"

namespace qv::app {

// The text a second station on the same storage root shows before it exits.
inline constexpr const char* kAlreadyOpenMessage = "Quorvel İstasyonu zaten açık";

// Runs the station as a GtkApplication: one station per storage root. The exclusive lock on the
// storage root is taken before anything else touches the root; a process that cannot take it
// brings the running station's window to the front when the session bus lets it, otherwise shows
// kAlreadyOpenMessage, and exits without reading or writing anything under the root.
// Returns the process's exit status.
int runStation(int argc, char** argv, const LaunchOptions& options);

}  // namespace qv::app
