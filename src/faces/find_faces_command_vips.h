#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

namespace qv::faces {

// "findFaces": the request is checked on the calling (main) thread; the image is decoded and its
// faces found on the background pool (the decode is one of the two at a time) and the reply is sent
// from there. The networks come from the web application's folder (vendor/face-api/model).
void registerFindFacesCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services);

}  // namespace qv::faces
