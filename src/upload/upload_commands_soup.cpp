/*
 * Connects two page commands to the HTTP upload session. Each handler reads its parameters
 * straight away and answers at once when a required one is missing; otherwise a worker job
 * prepares the request and starts it, and the completion callback, on the upload thread, sends the
 * reply. A request that cannot be prepared is answered from the worker and never reaches the
 * session. Jobs and callbacks hold the session by reference, so it must outlive them.
 */
#include "upload/upload_commands_soup.h"

#include "common/memory_release.h"
#include "common/worker_pool.h"
#include "upload/queue_blob_removal.h"
#include "upload/upload_parameters.h"
#include "upload/upload_replies.h"
#include "upload/upload_requests.h"

namespace qv::upload {
namespace {

using bridge::Reply;
using nlohmann::json;

// The session's delegate for one request's progress: each report becomes one page event, under
// the upload id the task is registered with (none, no event).
ProgressHandler progressEvents(UploadSession& session, const Reply& reply) {
  // Runs on the upload thread, after the command handler has returned, so it holds the reply's
  // channel by value rather than a reference to the reply.
  return [&session, channel = reply.channel()](TaskId task, std::int64_t sent, std::int64_t expected) {
    if (auto script = session.progressMap().progressEventScript(task, sent, expected))
      channel->post(std::move(*script));
  };
}

// Registration comes before the start, so the first progress report already finds its upload id.
void start(UploadSession& session, UploadRequest request, const std::string& uploadId, ProgressHandler progress,
           CompletionHandler completion) {
  UploadTask task = session.uploadTask(std::move(request), std::move(progress), std::move(completion));
  // The completion removes this same id, so registering after the start could also leave an entry
  // behind for an upload that had already ended.
  session.progressMap().registerUploadTask(task.identifier(), uploadId);
  session.resume(std::move(task));
}

void uploadStage1(UploadSession& session, const bridge::Services& services, const json& request, const Reply& reply) {
  auto parameters = readPreviewUploadParameters(request);
  if (!parameters) {
    reply.send(previewMissingParameterReply());
    return;
  }
  // The body is a buffer of the photo's size: its memory is kept for the next while photos flow.
  common::runInWorker([&session, storageRoot = services.storageRoot, p = std::move(*parameters), reply,
                       hold = common::holdFreedMemory()] {
    auto prepared = preparePreviewUpload(p);
    if (!prepared) {
      reply.send(previewMissingBlobReply());
      return;
    }
    // Read before start() moves the body away; the verdict needs the length once the request is
    // over.
    const std::size_t bodyLength = prepared->body.size();
    auto completion = [&session, storageRoot, previewFile = p.previewFile, slideFile = p.slideFile, bodyLength, reply,
                       hold](TaskId task, const TransferOutcome& outcome) {
      session.progressMap().removeTask(task);
      PreviewUploadVerdict verdict = previewUploadVerdict(outcome, bodyLength);
      if (verdict.deleteBlobs) {
        // The blobs go before the reply is sent, so a page that hears of a confirmed upload finds
        // the removal already attempted.
        const std::filesystem::path root = storageRoot();
        removeQueueBlob(root, previewFile);
        removeQueueBlob(root, slideFile);
      }
      reply.send(verdict.payload);
    };
    start(session,
          {std::move(prepared->url), p.machineId, std::move(prepared->body), kPreviewIdleTimeoutSeconds,
           bearerAuthorization(p.serviceKey).value_or("")},
          p.uploadId, progressEvents(session, reply), std::move(completion));
  });
}

void uploadOriginalHighRes(UploadSession& session, const json& request, const Reply& reply) {
  auto parameters = readOriginalUploadParameters(request);
  if (!parameters) {
    reply.send(originalMissingParameterReply());
    return;
  }
  common::runInWorker([&session, p = std::move(*parameters), reply, hold = common::holdFreedMemory()] {
    auto prepared = prepareOriginalUpload(p);
    if (!prepared) {
      reply.send(originalNotFoundReply(p.localPath));
      return;
    }
    // Counts the in-memory start, the file and the closing text, so it must be taken before body
    // and file are moved out below.
    const std::uint64_t bodyLength = prepared->length();
    auto completion = [&session, bodyLength, reply, hold](TaskId task, const TransferOutcome& outcome) {
      session.progressMap().removeTask(task);
      reply.send(originalUploadReply(outcome, bodyLength));
    };
    start(session,
          {std::move(prepared->url), p.machineId, std::move(prepared->body), kOriginalIdleTimeoutSeconds,
           bearerAuthorization(p.serviceKey).value_or(""), std::move(prepared->file)},
          p.uploadId, progressEvents(session, reply), std::move(completion));
  });
}

}  // namespace

void registerUploadCommands(bridge::Dispatcher& dispatcher, UploadSession& session, const bridge::Services& services) {
  // Both references are kept for as long as the handler is installed, so the session and the
  // services must outlive it.
  dispatcher.setHandler("uploadStage1", [&session, &services](const json& request, const Reply& reply) {
    uploadStage1(session, services, request, reply);
  });
  dispatcher.setHandler("uploadOriginalHighRes", [&session](const json& request, const Reply& reply) {
    uploadOriginalHighRes(session, request, reply);
  });
}

}  // namespace qv::upload
