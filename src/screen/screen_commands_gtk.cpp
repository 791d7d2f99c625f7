/*
 * Connects the page's requests about the screen show to the show's window and to its slide folder.
 * Each handler checks its members first and answers kMissing when one is absent or of the wrong
 * type, before anything is changed. The window handlers share one ScreenShow, kept alive by the
 * pointer each captures; the slide handlers hold their own copy of the services and ask for the
 * storage root on each request.
 */
#include "screen/screen_commands_gtk.h"

#include "common/json_access.h"
#include "common/worker_pool.h"
#include "hotfolder/queue_blob_store.h"
#include "screen/monitor_choice.h"
#include "screen/screen_monitors_gtk.h"
#include "screen/screen_slides.h"
#include "upload/queue_blob_removal.h"

namespace qv::screen {
namespace {

const nlohmann::json kMissing = {{"ok", false}, {"error", "Eksik veri"}};

// An optional text member: absent is "", another type is missing data.
std::optional<std::string> optionalText(const nlohmann::json& request, const char* key) {
  if (!request.contains(key)) return std::string();
  return common::textMember(request, key);
}

}  // namespace

void registerScreenCommands(bridge::Dispatcher& dispatcher, const bridge::Services& services,
                            std::shared_ptr<ScreenShow> show) {
  dispatcher.setHandler("listMonitors", [show](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto wanted = optionalText(request, "monitor");
    if (!wanted) return reply.send(kMissing);
    reply.send(monitorsReply(displayMonitors(), show->stationMonitor(), *wanted));
  });

  dispatcher.setHandler("openScreenShow", [show](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto wanted = optionalText(request, "monitor");
    if (!wanted) return reply.send(kMissing);
    // open() gives nullopt only when the display reports no monitor; on a show already open it
    // places the same window again.
    auto placed = show->open(*wanted);
    if (!placed) return reply.send({{"ok", false}, {"error", "Gösteri için ekran bulunamadı"}});
    (*placed)["ok"] = true;
    reply.send(*placed);
  });

  dispatcher.setHandler("closeScreenShow", [show](const nlohmann::json&, const bridge::Reply& reply) {
    // Closing twice is harmless: the second reply has `wasOpen` false. The station gets no
    // "closed" event this way, only when the window itself is closed.
    reply.send({{"ok", true}, {"wasOpen", show->close()}});
  });

  dispatcher.setHandler("screenShowFeed", [show](const nlohmann::json& request, const bridge::Reply& reply) {
    if (!request.contains("feed") || !request["feed"].is_object()) return reply.send(kMissing);
    // The show keeps the feed even without a window and sends it when its page reports "ready", so
    // a feed may come before openScreenShow.
    show->feed(request["feed"]);
    reply.send({{"ok", true}, {"open", show->isOpen()}});
  });

  dispatcher.setHandler("keepScreenSlide", [services](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto id = common::textMember(request, "id");
    const auto slideFile = common::textMember(request, "slideFile");
    // Tells an absent `release`, which means no, from one that is not a boolean, which is refused.
    const bool hasRelease = request.contains("release");
    const auto release = common::booleanMember(request, "release");
    if (!id || !isScreenSlideId(*id) || !slideFile || (hasRelease && !release)) return reply.send(kMissing);
    const auto root = services.storageRoot();
    const auto folder = root / kScreenFolderName;
    // Made here, on the main thread: a link costs next to nothing, and an upload asked for after
    // this request (whose success removes the queue blob) can never come first.
    nlohmann::json kept = keepScreenSlide(folder, root / "queue_blobs", *id, *slideFile);
    // The blobs go only after the slide was kept; removing them first would take away the file it
    // is made from.
    if (kept["ok"] == true && release.value_or(false)) {
      // The slide was made for the show alone: its two queue blobs go.
      const auto name = std::filesystem::path(*slideFile).filename().string();
      const std::string suffix = "_slide.jpg";
      // The longer-than test keeps the queue id from being empty: "q7_slide.jpg" gives "q7", while
      // "_slide.jpg" alone removes nothing.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string qid = name.substr(0, name.size() - suffix.size());
        upload::removeQueueBlob(root, (root / "queue_blobs" / hotfolder::previewBlobName(qid)).string());
        upload::removeQueueBlob(root, *slideFile);
      }
    }
    reply.send(kept);
    if (kept["ok"] == true) {
      // Trimming runs in the file queue, after the reply, so the page does not wait for it. The
      // task owns copies of the folder and id because the handler's locals are gone by then.
      common::runInFileQueue([folder, id = *id] { trimScreenFolder(folder, kScreenFolderCapBytes, id); });
    }
  });

  dispatcher.setHandler("dropScreenSlide", [services](const nlohmann::json& request, const bridge::Reply& reply) {
    const auto id = common::textMember(request, "id");
    if (!id || !isScreenSlideId(*id)) return reply.send(kMissing);
    reply.send({{"ok", true}, {"removed", dropScreenSlide(services.storageRoot() / kScreenFolderName, *id)}});
  });
}

}  // namespace qv::screen
