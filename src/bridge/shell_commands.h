#pragma once

#include "bridge/dispatcher.h"
#include "bridge/services.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::bridge {

// Hands a URI to the system's default handler for it; the outcome is never looked at.
using UriOpener = std::function<void(const std::string& uri)>;

// The file URI of a path, used as it is (a relative path is taken from the current directory).
std::string fileUriForPath(const std::string& path);

// True when `text` is an absolute URI with a scheme.
bool isAbsoluteUri(std::string_view text);

// "createSampleHotFolder", "openFolder" and "openExternal". All three run on the main thread.
void registerShellCommands(Dispatcher& dispatcher, const Services& services, UriOpener open);

}  // namespace qv::bridge
