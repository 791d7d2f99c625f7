#pragma once

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace qv::app {

// A message the page posted to "qvNative", as the JSON object the dispatcher reads: the page's
// object with its enumerable members, the way JSON.stringify would write it (undefined members
// left out). nullopt for anything that is not a plain object, a member that cannot be written as
// JSON (a cycle), a text holding a lone surrogate, or a member nested too deep.
std::optional<nlohmann::json> messageFromScriptValue(JSCValue* value);

}  // namespace qv::app
