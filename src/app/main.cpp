#include "app/resource_root.h"
#include "app/station_application_gtk.h"

int main(int argc, char** argv) {
  return qv::app::runStation(argc, argv, {qv::app::findResourceRoot(qv::app::currentExecutablePath())});
}
