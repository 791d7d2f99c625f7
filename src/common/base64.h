#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::common {

// Strict standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding): the length must be a
// multiple of four, padding only at the end, no white space or any other character, and the unused
// bits of the last group must be zero. The empty text decodes to no bytes. nullopt on any fault.
std::optional<std::string> decodeBase64Strict(std::string_view text);

}  // namespace qv::common
