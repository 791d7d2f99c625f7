#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace qv::testing {

// Runs the default main loop until `done` holds or `timeoutMs` passed; the condition is checked at
// least every 10 ms. Returns whether it held.
bool pumpMainLoopUntil(const std::function<bool()>& done, int timeoutMs);

// A script's value as JSON (undefined and values JSON cannot hold are null).
nlohmann::json jsValueToJson(JSCValue* value);

struct ScriptOutcome {
  bool done = false;     // false: it did not finish in time
  nlohmann::json value;  // its value, as jsValueToJson gives it
  std::string error;     // what the engine reported when it threw
};

// Evaluates `script` in the view's page and waits for its value.
ScriptOutcome runScript(WebKitWebView* view, const std::string& script, int timeoutMs);

// Calls `body` as an async function in the view's page and waits for what it resolves to.
ScriptOutcome runAsyncFunction(WebKitWebView* view, const std::string& body, int timeoutMs);

}  // namespace qv::testing
