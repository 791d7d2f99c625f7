// Hot-folder names: which names are looked at, the signature, and the scan order, which must
// be a strict weak order that sorts any list the same way whatever order it came in.
#include "bridge/photo_files.h"
#include "hotfolder/hot_folder_scan.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> names;
  while (in.remaining_bytes() > 0 && names.size() < 24) names.push_back(in.ConsumeRandomLengthString(64));
  std::vector<qv::hotfolder::HotFolderFile> files;
  for (const auto& name : names) {
    const bool candidate = qv::hotfolder::isScanCandidateName(name);
    if (candidate && (!qv::bridge::isBridgeText(name) || !qv::bridge::hasPhotoExtension(name))) abort();
    qv::hotfolder::fileSignature(name, static_cast<int64_t>(name.size()) * 4099);
    if (candidate) {
      const std::string path = qv::hotfolder::joinPathComponent("/hot", name);
      files.push_back({name, path, static_cast<int64_t>(name.size()), 0});
    }
  }
  if (!files.empty()) {
    const std::string reply = qv::hotfolder::scanReplyText(files);
    if (nlohmann::json::parse(reply, nullptr, false).is_discarded()) abort();
  }
  std::vector<std::string> forward = names, backward(names.rbegin(), names.rend());
  qv::hotfolder::sortInScanOrder(forward);
  qv::hotfolder::sortInScanOrder(backward);
  if (forward != backward) abort();
  return 0;
}
