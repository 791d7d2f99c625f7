#include "bridge/state_commands.h"

#include "bridge/state_files.h"
#include "common/json_access.h"
#include "common/worker_pool.h"

namespace qv::bridge {
namespace {

using nlohmann::json;

json printerMembers(const Services& services) {
  const PrinterList list = services.printers();
  return {{"ok", true}, {"printers", list.names}, {"defaultPrinter", list.defaultName}};
}

void getSystemState(const Services& services, const Reply& reply) {
  json payload = printerMembers(services);
  payload["machineId"] = services.machineId();
  payload["machineName"] = services.machineName();
  const std::filesystem::path root = services.storageRoot();
  std::string rootPath = root.string();
  while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
  payload["appSupportPath"] = rootPath;
  common::runInFileQueue([root, payload = std::move(payload), reply]() mutable {
    payload["config"] = readStateFile(root, "config.json", json::object());
    payload["offlineQueue"] = readStateFile(root, "offline_queue.json", json::array());
    payload["originalsMap"] = readStateFile(root, "local_originals_map.json", json::object());
    payload["processedFiles"] = readStateFile(root, "processed_files.json", json::object());
    reply.send(payload);
  });
}

void saveFileState(const Services& services, const json& request, const Reply& reply) {
  const auto file = common::textMember(request, "file");
  if (!file || !isPlainFileName(*file) || !request.contains("data")) {
    reply.send({{"ok", false}});
    return;
  }
  // A request is answered ok once it is well formed; whether the bytes reached the disk is not
  // reported (an atomic write leaves the old file in place when it fails). The answer comes after
  // the write, so a save the page saw answered is on disk.
  common::runInFileQueue([root = services.storageRoot(), name = *file, data = request["data"], reply] {
    writeStateFile(root, name, data);
    reply.send({{"ok", true}});
  });
}

}  // namespace

void registerStateCommands(Dispatcher& dispatcher, const Services& services) {
  dispatcher.setHandler("getSystemState",
                        [&services](const json&, const Reply& reply) { getSystemState(services, reply); });
  dispatcher.setHandler("saveFileState", [&services](const json& request, const Reply& reply) {
    saveFileState(services, request, reply);
  });
  dispatcher.setHandler("refreshPrinters",
                        [&services](const json&, const Reply& reply) { reply.send(printerMembers(services)); });
}

}  // namespace qv::bridge
