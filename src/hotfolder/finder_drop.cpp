/*
 * Turns the URIs of a drag into the script that tells the page what was dropped. Each URI is
 * resolved to a local path, finderDropPayload sorts the paths into folders and photo files by
 * looking at the disk, and finderDropScript wraps the result in a hook call. One atomic flag,
 * shared by the whole process, decides whether RAW files count.
 */
#include "hotfolder/finder_drop.h"

#include "bridge/photo_files.h"
#include "bridge/reply_script.h"
#include "common/json_access.h"

#include <glib.h>
#include <sys/stat.h>

#include <atomic>

namespace qv::hotfolder {
namespace {

std::atomic<bool> takeRawDrops{false};

}  // namespace

void setDropsTakeRaw(bool takeRaw) { takeRawDrops.store(takeRaw); }

bool dropsTakeRaw() { return takeRawDrops.load(); }

std::optional<std::string> localPathOfFileUri(const std::string& uri) {
  gchar* hostname = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
  std::optional<std::string> result;
  const bool local = !hostname || !*hostname || g_strcmp0(hostname, "localhost") == 0;
  if (path && local) result = path;
  g_free(path);
  g_free(hostname);
  return result;
}

std::vector<std::string> fileUrisOnly(const std::vector<std::string>& uris) {
  std::vector<std::string> files;
  for (const auto& uri : uris) {
    if (localPathOfFileUri(uri)) files.push_back(uri);
  }
  return files;
}

nlohmann::json finderDropPayload(const std::vector<std::string>& fileUris) {
  nlohmann::json folders = nlohmann::json::array();
  nlohmann::json files = nlohmann::json::array();
  // Read once, so a change of the flag midway cannot split one drop between two settings.
  const bool withRaw = dropsTakeRaw();
  for (const auto& uri : fileUris) {
    const auto path = localPathOfFileUri(uri);
    // A path that is not valid UTF-8 cannot be written into the event without naming another file.
    if (!path || !bridge::isBridgeText(*path)) continue;
    struct stat info {};
    // stat follows links, so a linked photo is taken here, while the folder watch leaves links
    // out.
    if (stat(path->c_str(), &info) != 0) continue;  // gone since the drag began
    if (S_ISDIR(info.st_mode)) {
      folders.push_back(*path);
    } else if (const std::string name = path->substr(path->rfind('/') + 1);
               bridge::hasPhotoExtension(name) || (withRaw && bridge::hasRawExtension(name))) {
      files.push_back(bridge::photoFileEntry(*path));
    }
  }
  // Both members are present even when nothing was usable, as empty arrays.
  return {{"folders", std::move(folders)}, {"files", std::move(files)}};
}

std::optional<std::string> finderDropScript(const std::vector<std::string>& fileUris) {
  const auto payload = common::toCompactJson(finderDropPayload(fileUris));
  if (!payload) return std::nullopt;
  return bridge::hookCallScript("__qvHandleFinderDrop", *payload);
}

}  // namespace qv::hotfolder
