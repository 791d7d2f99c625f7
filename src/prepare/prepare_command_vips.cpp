/*
 * Links two page commands to the photo code. Each handler checks its request first and answers a
 * bad one straight away; a good one is moved into a worker job that makes the image and sends the
 * reply itself.
 */
#include "prepare/prepare_command_vips.h"

#include "bridge/reply_script.h"
#include "common/json_access.h"
#include "common/memory_release.h"
#include "common/worker_pool.h"
#include "prepare/photo_prepare_vips.h"
#include "prepare/prepare_request.h"

namespace qv::prepare {

void registerPrepareCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services) {
  dispatcher.setHandler("preparePhoto", [&services](const nlohmann::json& request, const bridge::Reply& reply) {
    auto checked = checkPrepareRequest(request);
    if (!checked.request) {
      reply.send(checked.refusal);
      return;
    }
    // The handler returns before this job runs, so the job owns the request and its own copy of
    // the reply. Only services is held by reference and has to outlive the queued jobs.
    common::runInBackground(
        [&services, request = std::move(*checked.request), reply, hold = common::holdFreedMemory()]() mutable {
          // The preview's event goes through the same channel as the reply, so it reaches the page first.
          const auto announce = [&reply](const nlohmann::json& event) {
            // An event that cannot be written as text is dropped; the final reply is still sent.
            if (auto text = common::toCompactJson(event))
              reply.channel()->post(bridge::hookCallScript("__qvPreviewStored", *text));
          };
          // announce borrows the job's reply, so it must not be kept or called after this job
          // ends.
          reply.send(preparePhoto(services.storageRoot() / "queue_blobs", request, announce));
          hold.reset();
        });
  });
  dispatcher.setHandler("photoThumbnail", [](const nlohmann::json& request, const bridge::Reply& reply) {
    auto checked = checkPhotoPathRequest(request);
    if (!checked.path) {
      reply.send(checked.refusal);
      return;
    }
    common::runInBackground([path = std::move(*checked.path), reply, hold = common::holdFreedMemory()]() mutable {
      reply.send(photoThumbnail(path));
      hold.reset();
    });
  });
}

}  // namespace qv::prepare
