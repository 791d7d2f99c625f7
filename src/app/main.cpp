/*
 * Finds the web and face model folders from the executable's path, then runs the station and exits
 * with its status.
 */
#include "app/resource_root.h"
#include "app/station_application_gtk.h"
#include "common/memory_release.h"

int main(int argc, char** argv) {
  qv::common::keepFreedMemoryForReuse();
  const auto executable = qv::app::currentExecutablePath();
  qv::app::LaunchOptions options;
  options.resourceRoot = qv::app::findResourceRoot(executable);
  options.faceModelFolder = qv::app::findFaceModelFolder(executable);
  return qv::app::runStation(argc, argv, options);
}
