#pragma once

#include "bridge/dispatcher.h"
#include "upload/upload_session_soup.h"

namespace qv::upload {

// Installs "fetchGuestLink": one GET to the service's "guest_link" action on the upload session's
// thread, with the station key as "Authorization: Bearer".
void registerGuestLinkCommand(bridge::Dispatcher& dispatcher, UploadSession& session);

}  // namespace qv::upload
