#pragma once

#include "upload/multipart_body.h"
#include "upload/upload_parameters.h"

#include <optional>
#include <string>

namespace qv::upload {

// One upload ready to be handed to the HTTP layer.
struct PreparedUpload {
  std::string url;
  MultipartBody body;  // complete, closing delimiter included
};

// "uploadStage1": the six fields, the preview and the slide. Nothing when either file cannot be
// read or no usable URL results.
std::optional<PreparedUpload> preparePreviewUpload(const PreviewUploadParameters& parameters);

// "uploadOriginalHighRes": the three fields and the original, named and typed by its extension.
// Nothing when the file does not exist or cannot be read, or no usable URL results.
std::optional<PreparedUpload> prepareOriginalUpload(const OriginalUploadParameters& parameters);

}  // namespace qv::upload
