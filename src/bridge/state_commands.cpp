/*
 * Answers the page's requests about the station and its saved state. Requests are checked on the
 * calling thread, and file work is then handed to the file queue in a task that replies when it is
 * done; printer and machine data are read directly on the calling thread. Each task carries its
 * own copies of what it needs, because the request may be gone once the handler returns. Save,
 * append and clear turn their SaveOutcome into a reply through outcomeReply.
 */
#include "bridge/state_commands.h"

#include "bridge/state_files.h"
#include "bridge/state_journal.h"
#include "common/json_access.h"
#include "common/worker_pool.h"

namespace qv::bridge {
namespace {

using nlohmann::json;

// Shared by getSystemState and refreshPrinters, so both report printers under the same member
// names.
json printerMembers(const Services& services) {
  const PrinterList list = services.printers();
  return {{"ok", true}, {"printers", list.names}, {"defaultPrinter", list.defaultName}};
}

void getSystemState(const Dispatcher& dispatcher, const Services& services, const Reply& reply) {
  json payload = printerMembers(services);
  payload["commands"] = dispatcher.commands();
  payload["machineId"] = services.machineId();
  payload["machineName"] = services.machineName();
  // Resolved here, before the task starts, so the task needs no reference to services.
  const std::filesystem::path root = services.storageRoot();
  std::string rootPath = root.string();
  while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
  // Without trailing slashes: "/data/Quorvel/" is reported as "/data/Quorvel", and "/" stays.
  payload["appSupportPath"] = rootPath;
  // mutable lets the task add the files' contents to the payload it owns.
  common::runInFileQueue([root, payload = std::move(payload), reply]() mutable {
    payload["config"] = readStateFile(root, "config.json", json::object());
    payload["offlineQueue"] = readStateFile(root, "offline_queue.json", json::array());
    payload["originalsMap"] = readStateFile(root, "local_originals_map.json", json::object());
    payload["processedFiles"] = readStateFile(root, "processed_files.json", json::object());
    reply.send(payload);
  });
}

json outcomeReply(SaveOutcome outcome) {
  if (outcome == SaveOutcome::DiskFull) return writeFailureReply(true);
  if (outcome == SaveOutcome::WriteFailed) return writeFailureReply(false);
  // Every outcome other than the two failures is answered as success.
  return {{"ok", true}};
}

void saveFileState(const Services& services, const json& request, const Reply& reply) {
  const auto file = common::textMember(request, "file");
  // data must be present, though it may be null: reading a missing key of a const object with []
  // is undefined in nlohmann::json.
  if (!file || !isPlainFileName(*file) || !request.contains("data")) {
    reply.send({{"ok", false}});
    return;
  }
  // Answered after the write: ok true means the file is on disk. A write that failed answers ok
  // false (and the old file stays as it was); data that is not JSON text is still answered ok
  // without writing anything.
  common::runInFileQueue([root = services.storageRoot(), name = *file, data = request["data"], reply] {
    reply.send(outcomeReply(writeStateFile(root, name, data)));
  });
}

// The refusal shared by the three journal commands; saveFileState refuses with ok false alone.
const json kMissing = {{"ok", false}, {"error", "Eksik veri"}};

void appendStateJournal(const Services& services, const json& request, const Reply& reply) {
  const auto file = common::textMember(request, "file");
  const auto lines = request.find("lines");
  // journalText serves only as a test here; the task passes the lines themselves to appendJournal.
  // The iterator is compared with end() first because the last check dereferences it.
  if (!file || !isJournalName(*file) || lines == request.end() || !journalText(*lines)) {
    reply.send(kMissing);
    return;
  }
  common::runInFileQueue([root = services.storageRoot(), name = *file, lines = *lines, reply] {
    reply.send(outcomeReply(appendJournal(root, name, lines)));
  });
}

void readStateJournal(const Services& services, const json& request, const Reply& reply) {
  const auto file = common::textMember(request, "file");
  if (!file || !isJournalName(*file)) {
    reply.send(kMissing);
    return;
  }
  common::runInFileQueue([root = services.storageRoot(), name = *file, reply] {
    JournalContents contents = readJournal(root, name);
    reply.send(
        {{"ok", true}, {"lines", std::move(contents.lines)}, {"skipped", contents.skipped}, {"bytes", contents.bytes}});
  });
}

void clearStateJournal(const Services& services, const json& request, const Reply& reply) {
  const auto file = common::textMember(request, "file");
  if (!file || !isJournalName(*file)) {
    reply.send(kMissing);
    return;
  }
  common::runInFileQueue(
      [root = services.storageRoot(), name = *file, reply] { reply.send(outcomeReply(clearJournal(root, name))); });
}

}  // namespace

// The handlers keep references, so services must outlive the last request and dispatcher must stay
// at the same address.
void registerStateCommands(Dispatcher& dispatcher, const Services& services) {
  // What the station can do is read when asked: every command is registered by then.
  dispatcher.setHandler("getSystemState", [&dispatcher, &services](const json&, const Reply& reply) {
    getSystemState(dispatcher, services, reply);
  });
  dispatcher.setHandler("saveFileState", [&services](const json& request, const Reply& reply) {
    saveFileState(services, request, reply);
  });
  dispatcher.setHandler("appendStateJournal", [&services](const json& request, const Reply& reply) {
    appendStateJournal(services, request, reply);
  });
  dispatcher.setHandler("readStateJournal", [&services](const json& request, const Reply& reply) {
    readStateJournal(services, request, reply);
  });
  dispatcher.setHandler("clearStateJournal", [&services](const json& request, const Reply& reply) {
    clearStateJournal(services, request, reply);
  });
  dispatcher.setHandler("refreshPrinters",
                        [&services](const json&, const Reply& reply) { reply.send(printerMembers(services)); });
}

}  // namespace qv::bridge
