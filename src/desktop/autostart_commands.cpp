/*
 * Answers the page's two autostart requests from the entry under the folder that configFolder
 * returns at that moment. Once a change has been attempted, the reply carries the state read back
 * from the disk and not the requested one, so the page learns what is in force even after a
 * failure.
 */
#include "desktop/autostart_commands.h"

#include "common/json_access.h"
#include "desktop/autostart_entry.h"

namespace qv::desktop {

using nlohmann::json;

void registerAutostartCommands(bridge::Dispatcher& dispatcher, std::function<std::filesystem::path()> configFolder,
                               std::filesystem::path executable) {
  dispatcher.setHandler("getAutostart", [configFolder](const json&, const bridge::Reply& reply) {
    reply.send({{"ok", true}, {"enabled", autostartEnabled(configFolder())}});
  });
  dispatcher.setHandler("setAutostart", [configFolder, executable](const json& request, const bridge::Reply& reply) {
    const auto enabled = common::booleanMember(request, "enabled");
    // Tests whether the optional is filled, not its content: a request to turn autostart off holds
    // false and must pass.
    if (!enabled) {
      reply.send({{"ok", false}, {"error", "Eksik parametre: enabled"}});
      return;
    }
    const std::filesystem::path folder = configFolder();
    if (!setAutostart(folder, executable, *enabled)) {
      reply.send({{"ok", false},
                  {"error", "Oturum açılışı ayarı kaydedilemedi: " + autostartEntryPath(folder).string()},
                  {"enabled", autostartEnabled(folder)}});
      return;
    }
    reply.send({{"ok", true}, {"enabled", autostartEnabled(folder)}});
  });
}

}  // namespace qv::desktop
