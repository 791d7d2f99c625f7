/*
 * Checks the requested path on the calling thread, then measures the file system on a worker,
 * which sends the reply itself.
 */
#include "desktop/disk_space_command.h"

#include "common/json_access.h"
#include "common/worker_pool.h"

#include <system_error>

namespace qv::desktop {

std::optional<DiskSpace> diskSpaceAt(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::space_info info = std::filesystem::space(path, ec);
  // The error value -1 is the largest number in this unsigned type and would otherwise pass for an
  // enormous disk.
  if (ec || info.capacity == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return DiskSpace{info.available, info.capacity};
}

void registerDiskSpaceCommand(bridge::Dispatcher& dispatcher) {
  dispatcher.setHandler("getDiskSpace", [](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto path = common::textMember(request, "path");
    // A NUL inside the path would cut it short as a C string, and a different path would be
    // measured.
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
      reply.send({{"ok", false}, {"error", "Eksik parametre: path"}});
      return;
    }
    // The task holds its own copies of path and reply because it may run after this handler has
    // returned.
    common::runInWorker([path = *path, reply] {
      const auto space = diskSpaceAt(path);
      if (!space) {
        reply.send({{"ok", false}, {"error", "Disk bilgisi okunamadı: " + path}});
        return;
      }
      reply.send({{"ok", true}, {"freeBytes", space->freeBytes}, {"totalBytes", space->totalBytes}});
    });
  });
}

}  // namespace qv::desktop
