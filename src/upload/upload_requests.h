#pragma once

#include "upload/multipart_body.h"
#include "upload/streamed_file.h"
#include "upload/upload_parameters.h"

#include <memory>
#include <optional>
#include <string>

namespace qv::upload {

// One upload ready to be handed to the HTTP layer.
struct PreparedUpload {
  std::string url;
  MultipartBody body;  // complete, closing delimiter included; or, with `file`, all of it before the file's bytes
  std::shared_ptr<const StreamedFile> file;  // a file part's bytes read from disk as they are sent, and the rest

  std::uint64_t length() const { return body.size() + (file ? file->length() : 0); }
};

// "uploadStage1": the six fields, the preview and the slide. Nothing when either file cannot be
// read or no usable URL results.
std::optional<PreparedUpload> preparePreviewUpload(const PreviewUploadParameters& parameters);

// "uploadOriginalHighRes": the three fields and the original, named and typed by its extension. The
// original's bytes are not read here: they are streamed from the open file as the body is sent.
// Nothing when the file does not exist or cannot be read, or no usable URL results.
std::optional<PreparedUpload> prepareOriginalUpload(const OriginalUploadParameters& parameters);

}  // namespace qv::upload
