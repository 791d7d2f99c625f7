#pragma once

#include "bridge/reply.h"
#include "bridge/script_channel.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::bridge {

// A command handler reads its own parameters from the whole request object and answers once.
using Handler = std::function<void(const nlohmann::json& request, const Reply& reply)>;

// The bridge commands, in the order in which a request's `cmd` is compared with them: the one
// table of every command the station may handle (docs/bridge.md documents each one).
inline constexpr std::array<std::string_view, 35> kCommandOrder = {
    "getSystemState", "saveFileState", "refreshPrinters", "pickFolder", "pickPhotos", "createSampleHotFolder",
    "scanHotFolder", "saveQueueBlobs", "uploadStage1", "uploadOriginalHighRes", "printPhoto", "openExternal",
    "openFolder",
    // Added to the documented thirteen:
    "appendStateJournal", "readStateJournal", "clearStateJournal", "hotFolderState", "printerState", "getAutostart",
    "setAutostart", "getDiskSpace", "showNotification", "withdrawNotification", "preparePhoto", "watchHotFolder",
    "photoThumbnail", "printPhotoFile", "findFaces", "fetchGuestLink", "listMonitors", "openScreenShow",
    "closeScreenShow", "screenShowFeed", "keepScreenSlide", "dropScreenSlide"};

class Dispatcher {
 public:
  explicit Dispatcher(ScriptChannelPtr channel);

  // Installs the handler of one of the commands of kCommandOrder (a name outside it is ignored).
  void setHandler(std::string_view cmd, Handler handler);
  // The handler installed for `cmd`; empty when there is none.
  Handler handler(std::string_view cmd) const;

  // One message as JSON text, as the page posted it. Invalid envelopes are ignored without a reply.
  void dispatchText(std::string_view messageJson);
  // One message already parsed.
  void dispatch(const nlohmann::json& message);

  // The names of the commands a handler is installed for, in the order of kCommandOrder.
  std::vector<std::string> commands() const;

  const ScriptChannelPtr& channel() const { return channel_; }

 private:
  ScriptChannelPtr channel_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace qv::bridge
