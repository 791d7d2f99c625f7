#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::common {

// Strict standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding): the length must be a
// multiple of four, padding only at the end, no white space or any other character, and the unused
// bits of the last group must be zero. The empty text decodes to no bytes. nullopt on any fault.
std::optional<std::string> decodeBase64Strict(std::string_view text);

// The number of bytes `text` decodes to when it is valid, judged by its length and padding alone;
// nullopt when the length is no multiple of four.
std::optional<std::size_t> decodedBase64Size(std::string_view text);

// Decodes into `out`, which holds at least decodedBase64Size(text) bytes. On false the bytes in
// `out` mean nothing.
bool decodeBase64StrictInto(std::string_view text, char* out);

// The same without the vector instructions that decodeBase64StrictInto uses where the processor
// has them; both must agree on every text.
bool decodeBase64StrictIntoPortable(std::string_view text, char* out);

}  // namespace qv::common
