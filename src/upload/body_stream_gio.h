#pragma once

#include "upload/streamed_file.h"

#include <gio/gio.h>

#include <memory>

namespace qv::upload {

// A request body as a stream for the HTTP layer: `head` (the body's bytes before the file), then
// the file and its tail, read from disk as they are asked for (GIO runs the reads on its worker
// threads). A file cut short while it is sent fails the read, and with it the request. A fresh
// stream starts from the beginning again (a restarted request is given a new one).
GInputStream* newBodyStream(GBytes* head, std::shared_ptr<const StreamedFile> file);

}  // namespace qv::upload
