#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace qv::prepare {

// Why a photo could not be prepared.
enum class Refusal {
  Missing,     // nothing at the path
  NotAFile,    // a folder, a FIFO, a device, or a link to one
  Unreadable,  // a regular file that cannot be opened or read
  Incomplete,  // still being written: the page asks again later
  NotAnImage,  // not a JPEG, PNG, WebP or HEIF photo, or one that does not decode
  TooLarge,    // declares more pixels than kMaxPixels
};

// The reply for a refusal: {ok: false, error: <Turkish text>}, plus `incomplete: true` for a file
// still being written.
nlohmann::json refusalReply(Refusal refusal, std::string_view path);

}  // namespace qv::prepare
