/*
 * Runs the station on the web root found from the executable's own path.
 */
#include "app/resource_root.h"
#include "app/station_application_gtk.h"
#include "common/memory_release.h"

int main(int argc, char** argv) {
  qv::common::keepFreedMemoryForReuse();
  return qv::app::runStation(argc, argv, {qv::app::findResourceRoot(qv::app::currentExecutablePath())});
}
