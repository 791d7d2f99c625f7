#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::common {

using Json = nlohmann::json;

// Strictly typed reads of a request member: a member of another JSON type counts as missing.
std::optional<std::string> textMember(const Json& object, const char* key);
std::optional<bool> booleanMember(const Json& object, const char* key);
// An integral number (42 or 42.0); fractions, texts and out-of-range values count as missing.
std::optional<std::int64_t> integerMember(const Json& object, const char* key);

// Deepest nesting that JSON read by the station may have. Deeper documents are treated as
// unreadable: writing or evaluating them would exhaust the stack of the writer or of the page.
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when the JSON text nests lists/objects no deeper than `maxDepth` (strings are skipped).
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth);

// Parses a JSON document whose top level is an object or a list, at most kMaxJsonDepth deep.
std::optional<Json> parseObjectOrList(std::string_view text);

// Compact JSON text; nullopt when the value cannot be written (a text that is not valid UTF-8).
std::optional<std::string> toCompactJson(const Json& value);
// Pretty-printed JSON text with four-space indentation, for the state files.
std::optional<std::string> toPrettyJson(const Json& value);

}  // namespace qv::common
