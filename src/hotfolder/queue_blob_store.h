#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::hotfolder {

// A queue item id names two files directly inside "queue_blobs": it must be one plain name.
// Refused: empty (every such item would share "_prev.jpg"), ".", "..", and any "/" or NUL.
bool isSafeQid(std::string_view qid);

std::string previewBlobName(std::string_view qid);  // qid + "_prev.jpg"
std::string slideBlobName(std::string_view qid);    // qid + "_slide.jpg"

// Decodes both images strictly and replaces the two blob files of `qid` in `blobFolder`, each
// atomically and durably. Answers the reply payload: the two paths and the decoded byte counts,
// or {ok: false, error: "Base64 çözülemedi"} with nothing written when either text does not decode.
// When a write fails, neither file is left and the answer is {ok: false, error: "Disk dolu",
// diskFull: true} on a full disk, {ok: false, error: "Önbellek dosyası yazılamadı"} otherwise.
// `qid` must have passed isSafeQid. Call it off the main thread.
nlohmann::json storeQueueBlobs(const std::filesystem::path& blobFolder, std::string_view qid,
                               std::string_view previewB64, std::string_view slideB64);

// Replaces the two blob files of `qid` in `blobFolder` with images already made, each atomically
// and durably (both or neither), and answers the same reply as storeQueueBlobs, its write
// failures included. `qid` must have passed isSafeQid. With `previewStored`, the preview file was
// written before by storePreviewBlob and only the slide is written now (a failure removes both).
nlohmann::json storeBlobBytes(const std::filesystem::path& blobFolder, std::string_view qid,
                              std::string_view preview, std::string_view slide, bool previewStored = false);

// The preview file of `qid` alone, atomically and durably, for a caller that makes the slide
// afterwards and finishes with storeBlobBytes(..., previewStored = true). Answers {ok: true,
// previewFile} or storeBlobBytes's write failure reply, with nothing left.
nlohmann::json storePreviewBlob(const std::filesystem::path& blobFolder, std::string_view qid, std::string_view preview);

// Removes what writes of blob files cut short by a sudden stop left in `blobFolder`: the temporary
// files of the atomic writes (a blob file's name, a dot and six letters or digits), regular files
// only. The finished blob files are not touched. Only while no write can be under way: at start,
// with the storage lock held. Answers how many were removed.
int removeUnfinishedBlobWrites(const std::filesystem::path& blobFolder);

}  // namespace qv::hotfolder
