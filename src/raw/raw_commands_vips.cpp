/*
 * Answers three photo commands for RAW files by putting a handler in front of the one already
 * installed for each. The new handler checks the request first; when the check fails or the path
 * has no RAW extension, it sends nothing and the earlier handler gets the request. Otherwise a
 * background job turns the RAW into an in-memory JPEG, runs the ordinary photo code on it and
 * sends the reply.
 */
#include "raw/raw_commands_vips.h"

#include "bridge/photo_files.h"
#include "bridge/reply_script.h"
#include "common/json_access.h"
#include "common/memory_release.h"
#include "common/worker_pool.h"
#include "faces/find_faces_command_vips.h"
#include "faces/find_faces_request.h"
#include "prepare/photo_rules.h"
#include "prepare/prepare_request.h"
#include "raw/raw_files.h"
#include "raw/raw_photo_vips.h"

namespace qv::raw {
namespace {

using nlohmann::json;

// Installs `handler` for `cmd`, handing it the handler installed before.
template <typename RawHandler>
void wrapCommand(bridge::Dispatcher& dispatcher, std::string_view cmd, RawHandler rawHandler) {
  bridge::Handler plain = dispatcher.handler(cmd);
  // Without an earlier handler nothing is installed, not even for RAW files, so the order of
  // registration matters.
  if (!plain) return;
  dispatcher.setHandler(cmd, [plain = std::move(plain), rawHandler = std::move(rawHandler)](
                                 const json& request, const bridge::Reply& reply) {
    // False means that nothing was sent and `plain` must reply; true means that a job holding
    // `reply` will.
    if (!rawHandler(request, reply)) plain(request, reply);
  });
}

json rawFacesReply(const std::filesystem::path& modelFolder, faces::FindFacesRequest request) {
  // Faces are found in the preview preparing makes, so in the same embedded preview.
  RawPhoto raw;
  auto file = rawAsPhotoFile(request.path, prepare::kPreviewEdge, raw);
  if (!std::holds_alternative<PhotoInMemory>(file)) return rawRefusalReply(file, request.path);
  const auto& photo = std::get<PhotoInMemory>(file);
  // `file` keeps the memfd open while faces are searched; the real path is set aside for the error
  // text.
  const std::string rawPath = std::exchange(request.path, photo.path());
  return namingRaw(faces::findFacesReply(modelFolder, request), photo, rawPath);
}

}  // namespace

// The preparePhoto and findFaces handlers keep a reference to `services`, so it must outlive them
// and the preparePhoto jobs.
void registerRawCommands(bridge::Dispatcher& dispatcher, const bridge::Services& services) {
  wrapCommand(dispatcher, "preparePhoto", [&services](const json& request, const bridge::Reply& reply) {
    auto checked = prepare::checkPrepareRequest(request);
    if (!checked.request || !bridge::hasRawExtension(checked.request->path)) return false;
    common::runInBackground(
        [&services, request = std::move(*checked.request), reply, hold = common::holdFreedMemory()]() mutable {
          // Borrows the job's own `reply`, so it must not be called after the job ends.
          const auto announce = [&reply](const json& event) {
            if (auto text = common::toCompactJson(event))
              reply.channel()->post(bridge::hookCallScript("__qvPreviewStored", *text));
          };
          reply.send(prepareRawPhoto(services.storageRoot() / "queue_blobs", request, announce));
          hold.reset();
        });
    return true;
  });
  wrapCommand(dispatcher, "photoThumbnail", [](const json& request, const bridge::Reply& reply) {
    auto checked = prepare::checkPhotoPathRequest(request);
    if (!checked.path || !bridge::hasRawExtension(*checked.path)) return false;
    common::runInBackground([path = std::move(*checked.path), reply, hold = common::holdFreedMemory()]() mutable {
      reply.send(rawPhotoThumbnail(path));
      hold.reset();
    });
    return true;
  });
  wrapCommand(dispatcher, "findFaces", [&services](const json& request, const bridge::Reply& reply) {
    auto checked = faces::checkFindFacesRequest(request);
    if (!checked.request || !bridge::hasRawExtension(checked.request->path)) return false;
    // The folder is worked out before the job starts, so this job does not touch `services`.
    common::runInBackground([folder = faces::faceModelFolder(services), request = std::move(*checked.request), reply,
                             hold = common::holdFreedMemory()]() mutable {
      reply.send(rawFacesReply(folder, std::move(request)));
      hold.reset();
    });
    return true;
  });
}

}  // namespace qv::raw
