/*
 * Answers "findFaces" from request to reply. The handler checks the request on the dispatcher's
 * thread and answers a refused one there; an accepted one becomes a background job that calls
 * findFacesReply. That loads the shared networks, decodes the photo, searches the pixels and
 * builds the JSON, and a failure at either of the first two steps ends in a reply of its own.
 */
#include "faces/find_faces_command_vips.h"

#include "common/memory_release.h"
#include "common/worker_pool.h"
#include "faces/face_models_store.h"
#include "faces/find_faces_request.h"
#include "prepare/photo_prepare_vips.h"
#include "prepare/photo_rules.h"
#include "prepare/prepare_outcome.h"

#include <chrono>
#include <cstdio>

namespace qv::faces {

nlohmann::json findFacesReply(const std::filesystem::path& modelFolder, const FindFacesRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const FaceModels* models = sharedFaceModels(modelFolder, error);
  // The detailed reason goes to stderr only; the caller gets a fixed text and the facesUnavailable
  // flag, which tells this case from a refused photo.
  if (!models) {
    std::fprintf(stderr, "quorvel-station: face models not loaded: %s\n", error.c_str());
    return {{"ok", false}, {"error", "Yüz modelleri yüklenemedi"}, {"facesUnavailable", true}};
  }
  // Faces are found in the preview: a larger image is made the preview's size first.
  auto decoded = prepare::photoPixelsFile(request.path, prepare::kPreviewEdge);
  if (const auto* refusal = std::get_if<prepare::Refusal>(&decoded))
    return prepare::refusalReply(*refusal, request.path);
  const auto& pixels = std::get<prepare::RgbPixels>(decoded);
  // A view into `pixels`, not a copy, so `pixels` must stay alive until findFaces returns.
  const RgbImage image{pixels.width, pixels.height, reinterpret_cast<const unsigned char*>(pixels.rgb.data())};
  const auto faces = findFaces(*models, image, request.query);
  // Counted from before the model lookup, so a call that loads or waits for the networks reports
  // that time too.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The size sent is that of the decoded pixels, which can be smaller than the file's own image.
  return facesReply(faces, request.query.version, pixels.width, pixels.height, ms.count());
}

std::filesystem::path faceModelFolder(const bridge::Services& services) { return services.faceModelFolder; }

// The handler keeps a reference to `services`, which must therefore outlive it.
void registerFindFacesCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services) {
  dispatcher.setHandler("findFaces", [&services](const nlohmann::json& request, const bridge::Reply& reply) {
    auto checked = checkFindFacesRequest(request);
    if (!checked.request) {
      reply.send(checked.refusal);
      return;
    }
    // The folder and the request are handed over by value, so the job itself never touches
    // `services` or the handler's locals.
    common::runInBackground([folder = faceModelFolder(services), request = std::move(*checked.request), reply,
                             hold = common::holdFreedMemory()]() mutable {
      reply.send(findFacesReply(folder, request));
      hold.reset();
    });
  });
}

}  // namespace qv::faces
