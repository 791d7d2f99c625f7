#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::bridge {

struct PrinterList {
  std::vector<std::string> names;  // in the printing system's order
  std::string defaultName;         // "" when there is none
};

// What the commands need from the station around them. The launch sequence fills it with the
// real platform pieces; tests fill it with temp folders.
struct Services {
  std::function<std::filesystem::path()> storageRoot;  // resolves (and creates) on first use
  std::filesystem::path resourceRoot;                  // the web application's folder
  std::filesystem::path faceModelFolder;               // the face networks' files (the station's data folder)
  std::function<PrinterList()> printers;
  std::function<std::string()> machineId;
  std::function<std::string()> machineName;
};

}  // namespace qv::bridge
