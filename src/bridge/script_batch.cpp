/*
 * Joins queued scripts into one text, wrapping each in its own try block; an empty span gives an
 * empty string.
 */
#include "bridge/script_batch.h"

#include <string_view>

namespace qv::bridge {

std::string batchedScript(std::span<const std::string> scripts) {
  if (scripts.size() == 1) return scripts.front();
  static constexpr std::string_view kOpen = "try{";
  // The leading line break ends a trailing // comment in the script, which would otherwise swallow
  // the closing brace.
  static constexpr std::string_view kClose = "\n}catch(e){setTimeout(function(){throw e;});}\n";
  std::size_t size = 0;
  for (const auto& script : scripts) size += kOpen.size() + script.size() + kClose.size();
  std::string batch;
  batch.reserve(size);
  for (const auto& script : scripts) batch.append(kOpen).append(script).append(kClose);
  return batch;
}

}  // namespace qv::bridge
