#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qv::screen {

// One monitor as the display reports it, in the display's order.
struct Monitor {
  std::string name;  // the connector or model the display gives ("HDMI-1"); may be empty
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

// The name a monitor is known by in the settings: its own name, or "Ekran <n>" (1-based, by its
// place in the list) when the display gives it none.
std::string monitorId(const std::vector<Monitor>& monitors, std::size_t index);

// The monitor the show goes to: the one whose id is `wanted`; when `wanted` is empty or no such
// monitor is there (unplugged), the first that is not the station window's (`stationIndex`), and
// with one monitor that one. nullopt only when there is no monitor at all.
std::optional<std::size_t> chooseShowMonitor(const std::vector<Monitor>& monitors, const std::string& wanted,
                                             std::optional<std::size_t> stationIndex);

// "listMonitors"'s reply: every monitor with its id, label, geometry and whether the station's
// window is on it, and the id of the monitor a show would go to now.
nlohmann::json monitorsReply(const std::vector<Monitor>& monitors, std::optional<std::size_t> stationIndex,
                             const std::string& wanted);

}  // namespace qv::screen
