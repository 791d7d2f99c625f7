/*
 * Answers the page's requests to list a hot folder, to tell its state and to store a queue item's
 * two images. Each handler takes its texts out of the request, replies at once when one it needs
 * is absent, and otherwise moves them into a worker job that sends the one reply. The handlers
 * share nothing but the services object, which the blob job reads.
 */
#include "hotfolder/hot_folder_commands.h"

#include "common/json_access.h"
#include "common/worker_pool.h"
#include "hotfolder/hot_folder_scan.h"
#include "hotfolder/hot_folder_state.h"
#include "hotfolder/queue_blob_store.h"

namespace qv::hotfolder {
namespace {

using nlohmann::json;

void scanHotFolderCommand(const json& request, const bridge::Reply& reply) {
  auto path = common::textMember(request, "path");
  if (!path || path->empty()) {
    // No folder chosen is not an error here: the page gets an empty list.
    reply.send({{"ok", true}, {"files", json::array()}});
    return;
  }
  const ExtraExtensions extra = extraExtensionsOf(request);
  // A folder on a slow or vanished share delays only this reply, never the window.
  common::runInWorker(
      [path = std::move(*path), extra, reply] { reply.sendPayloadText(scanReplyText(scanHotFolder(path, extra))); });
}

void hotFolderStateCommand(const json& request, const bridge::Reply& reply) {
  auto path = common::textMember(request, "path");
  // An empty path passes, unlike in the scan, and is answered with the state "missing".
  if (!path) {
    reply.send({{"ok", false}, {"error", "Eksik veri"}});
    return;
  }
  common::runInWorker([path = std::move(*path), reply] {
    reply.send({{"ok", true}, {"state", std::string(hotFolderState(path))}});
  });
}

void saveQueueBlobsCommand(const bridge::Services& services, const json& request, const bridge::Reply& reply) {
  auto qid = common::textMember(request, "qid");
  auto previewB64 = common::textMember(request, "previewB64");
  auto slideB64 = common::textMember(request, "slideB64");
  if (!qid || !previewB64 || !slideB64 || !isSafeQid(*qid)) {
    reply.send({{"ok", false}, {"error", "Eksik veri"}});
    return;
  }
  // The texts and `reply` go into the job by value because the handler returns before it runs;
  // `services` goes by reference and must outlive every queued job.
  common::runInWorker(
      [&services, qid = std::move(*qid), previewB64 = std::move(*previewB64), slideB64 = std::move(*slideB64), reply] {
        reply.send(storeQueueBlobs(services.storageRoot() / "queue_blobs", qid, previewB64, slideB64));
      });
}

}  // namespace

void registerHotFolderCommands(bridge::Dispatcher& dispatcher, const bridge::Services& services) {
  dispatcher.setHandler("scanHotFolder",
                        [](const json& request, const bridge::Reply& reply) { scanHotFolderCommand(request, reply); });
  dispatcher.setHandler("hotFolderState",
                        [](const json& request, const bridge::Reply& reply) { hotFolderStateCommand(request, reply); });
  dispatcher.setHandler("saveQueueBlobs", [&services](const json& request, const bridge::Reply& reply) {
    saveQueueBlobsCommand(services, request, reply);
  });
}

}  // namespace qv::hotfolder
