#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace qv::prepare {

// "preparePhoto": the request is checked on the calling (main) thread, the photo is prepared on
// the worker pool (two decodes at a time) and the reply is sent from there; then the memory the
// photo took is handed back to the system. With `previewFirst`, window.__qvPreviewStored(<event>)
// is called with the stored preview before the reply.
// "photoThumbnail": a photo's small JPEG for the queue's row, checked on the calling thread, made on
// the worker pool (it shares the two decode turns) and answered from there.
void registerPrepareCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services);

}  // namespace qv::prepare
