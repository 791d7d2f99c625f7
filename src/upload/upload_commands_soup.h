#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"
#include "upload/upload_session_soup.h"

namespace qv::upload {

// Installs "uploadStage1" and "uploadOriginalHighRes". Parameters are checked on the main thread,
// files are read and bodies built on the worker pool, and the HTTP exchange runs on `session`.
void registerUploadCommands(bridge::Dispatcher& dispatcher, UploadSession& session, const bridge::Services& services);

}  // namespace qv::upload
