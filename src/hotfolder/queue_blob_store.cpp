/*
 * Keeps the preview and slide image of a queue item as two files whose names are built from its
 * id. Base64 input is decoded in full and handed to the byte-level store, which callers with
 * finished images can use directly, in one step or with the preview first. Every failed write ends
 * in the same cleanup, so a pair is never left half replaced by a reported failure. The temporary
 * names that an interrupted write leaves behind are recognised by the same two endings and removed
 * separately.
 */
#include "hotfolder/queue_blob_store.h"

#include "common/atomic_file.h"
#include "common/base64.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>

namespace qv::hotfolder {

namespace {

// Decoded bytes in memory that is not cleared first: every byte is written by the decoder.
struct DecodedBlob {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

std::optional<DecodedBlob> decodeBlob(std::string_view text) {
  // The size comes from the text alone and fixes the buffer; the strict decoder can still refuse
  // the content afterwards.
  const auto size = common::decodedBase64Size(text);
  if (!size) return std::nullopt;
  DecodedBlob blob{std::make_unique_for_overwrite<char[]>(*size), *size};
  if (!common::decodeBase64StrictInto(text, blob.bytes.get())) return std::nullopt;
  return blob;
}

}  // namespace

bool isSafeQid(std::string_view qid) {
  if (qid.empty() || qid == "." || qid == "..") return false;
  // A slash would lead out of the blob folder or into a subfolder, and a NUL would cut the file
  // name short at the system call.
  return qid.find('/') == std::string_view::npos && qid.find('\0') == std::string_view::npos;
}

std::string previewBlobName(std::string_view qid) { return std::string(qid) + "_prev.jpg"; }

std::string slideBlobName(std::string_view qid) { return std::string(qid) + "_slide.jpg"; }

nlohmann::json storeQueueBlobs(const std::filesystem::path& blobFolder, std::string_view qid,
                               std::string_view previewB64, std::string_view slideB64) {
  const auto preview = decodeBlob(previewB64);
  if (!preview) return {{"ok", false}, {"error", "Base64 çözülemedi"}};
  // Decoded before anything is written, so a bad slide leaves the files of an earlier store
  // untouched.
  const auto slide = decodeBlob(slideB64);
  if (!slide) return {{"ok", false}, {"error", "Base64 çözülemedi"}};
  return storeBlobBytes(blobFolder, qid, preview->view(), slide->view());
}

namespace {

// Both images or neither: when one of them cannot be written, the pair's files are removed and
// the page prepares the photo again later.
nlohmann::json writeFailed(const std::string& previewFile, const std::string& slideFile, common::WriteFailure failure) {
  // Removal errors are dropped: the slide often does not exist yet, and the reply must report the
  // write failure. Files from an earlier successful store under this id go too.
  std::error_code ignored;
  std::filesystem::remove(previewFile, ignored);
  std::filesystem::remove(slideFile, ignored);
  if (failure == common::WriteFailure::DiskFull) return {{"ok", false}, {"error", "Disk dolu"}, {"diskFull", true}};
  return {{"ok", false}, {"error", "Önbellek dosyası yazılamadı"}};
}

}  // namespace

nlohmann::json storePreviewBlob(const std::filesystem::path& blobFolder, std::string_view qid, std::string_view preview) {
  const std::string previewFile = (blobFolder / previewBlobName(qid)).string();
  common::WriteFailure failure = common::WriteFailure::None;
  if (!common::writeFileAtomically(previewFile, preview, &failure)) {
    return writeFailed(previewFile, (blobFolder / slideBlobName(qid)).string(), failure);
  }
  return {{"ok", true}, {"previewFile", previewFile}};
}

nlohmann::json storeBlobBytes(const std::filesystem::path& blobFolder, std::string_view qid,
                              std::string_view preview, std::string_view slide, bool previewStored) {
  const std::string previewFile = (blobFolder / previewBlobName(qid)).string();
  const std::string slideFile = (blobFolder / slideBlobName(qid)).string();

  common::WriteFailure failure = common::WriteFailure::None;
  // The order matters: a failed preview write skips the slide, so `failure` keeps the reason of
  // the write that failed. With `previewStored` the first write is skipped altogether.
  if ((!previewStored && !common::writeFileAtomically(previewFile, preview, &failure)) ||
      !common::writeFileAtomically(slideFile, slide, &failure)) {
    return writeFailed(previewFile, slideFile, failure);
  }

  // `preview` is counted even when it was stored earlier, so the caller must still pass its bytes:
  // 3000 and 5000 give a total of 8000.
  const auto previewBytes = static_cast<std::int64_t>(preview.size());
  const auto slideBytes = static_cast<std::int64_t>(slide.size());
  return {{"ok", true},
          {"previewFile", previewFile},
          {"slideFile", slideFile},
          {"previewBytes", previewBytes},
          {"slideBytes", slideBytes},
          {"totalPayloadBytes", previewBytes + slideBytes}};
}

namespace {

// "<qid>_prev.jpg.XXXXXX" or "<qid>_slide.jpg.XXXXXX": the temporary name of an atomic write.
bool isUnfinishedBlobWrite(const std::string& name) {
  constexpr std::size_t kSuffix = 7;  // "." and six letters or digits
  // The length test comes first because the unsigned subtraction would wrap on a shorter name.
  if (name.size() <= kSuffix || name[name.size() - kSuffix] != '.') return false;
  for (std::size_t i = name.size() - kSuffix + 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
  }
  // "a_prev.jpg.Ab12Cd" has 17 characters: the dot is at index 10, "a_prev.jpg" remains, and
  // without its ending the id is "a". "_prev.jpg.Ab12Cd" leaves no id and is not taken.
  const std::string blob = name.substr(0, name.size() - kSuffix);
  for (const std::string_view end : {std::string_view("_prev.jpg"), std::string_view("_slide.jpg")}) {
    if (blob.size() > end.size() && blob.compare(blob.size() - end.size(), end.size(), end) == 0 &&
        isSafeQid(std::string_view(blob).substr(0, blob.size() - end.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

int removeUnfinishedBlobWrites(const std::filesystem::path& blobFolder) {
  int removed = 0;
  std::error_code error;
  // A folder that cannot be opened, such as one not created yet, gives an empty loop and the
  // answer 0.
  for (const auto& entry : std::filesystem::directory_iterator(blobFolder, error)) {
    std::error_code ignored;
    // is_regular_file follows links, so a link to a regular file has to be excluded by its own
    // test.
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    if (!isUnfinishedBlobWrite(entry.path().filename().string())) continue;
    if (std::filesystem::remove(entry.path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace qv::hotfolder
