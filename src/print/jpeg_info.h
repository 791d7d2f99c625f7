#pragma once

#include <optional>
#include <string_view>

namespace qv::print {

// The number of colour components of a JPEG (1 grey, 3 YCbCr/RGB, 4 CMYK), read from its first
// frame header. nullopt when the bytes are not a JPEG or end before that header.
std::optional<int> jpegComponentCount(std::string_view bytes);

}  // namespace qv::print
