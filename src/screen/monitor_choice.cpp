/*
 * Gives monitors their ids and picks the one for the show, working only on the list it is handed.
 * The reply builder uses the same choice as the show's placement, so the two agree for the same
 * inputs.
 */
#include "screen/monitor_choice.h"

namespace qv::screen {

std::string monitorId(const std::vector<Monitor>& monitors, std::size_t index) {
  // at() throws for an index outside the list.
  const std::string& name = monitors.at(index).name;
  if (!name.empty()) return name;
  return "Ekran " + std::to_string(index + 1);
}

std::optional<std::size_t> chooseShowMonitor(const std::vector<Monitor>& monitors, const std::string& wanted,
                                             std::optional<std::size_t> stationIndex) {
  if (monitors.empty()) return std::nullopt;
  if (!wanted.empty()) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      // Compared by id, so an unnamed second monitor is found as "Ekran 2"; of two equal names the
      // first wins.
      if (monitorId(monitors, i) == wanted) return i;
    }
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // With the station's place unknown, the first monitor is taken.
    if (!stationIndex || i != *stationIndex) return i;
  }
  // Reached only when the station's monitor is the only one.
  return 0;
}

nlohmann::json monitorsReply(const std::vector<Monitor>& monitors, std::optional<std::size_t> stationIndex,
                             const std::string& wanted) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    const std::string id = monitorId(monitors, i);
    list.push_back({{"id", id},
                    {"label", id + " (" + std::to_string(m.width) + "×" + std::to_string(m.height) + ")"},
                    {"x", m.x},
                    {"y", m.y},
                    {"width", m.width},
                    {"height", m.height},
                    {"primary", m.primary},
                    {"station", stationIndex && *stationIndex == i}});
  }
  // Empty only for an empty list, which gives "" as `showMonitor`.
  const auto chosen = chooseShowMonitor(monitors, wanted, stationIndex);
  return {{"ok", true}, {"monitors", list}, {"showMonitor", chosen ? monitorId(monitors, *chosen) : ""}};
}

}  // namespace qv::screen
