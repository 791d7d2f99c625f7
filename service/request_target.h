#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::service {

// How the service answers one request. Tests pick a mode per request with the path prefix
// "/mode/<name>/", so tests running side by side against one service do not disturb each other.
enum class Mode {
  Normal,
  Slow,         // "slow-<ms>": answers normally after waiting
  Drop,         // "drop": closes the connection halfway through the request body
  Html,         // "html": an HTML page with status 200, nothing stored
  NonJson,      // "nonjson": the text "not json"
  OkString,     // "okstring": {"ok":"true"}, nothing stored
  OkFalse,      // "okfalse": {"ok":false,"error":"Sunucu reddetti"}, nothing stored
  Empty,        // "empty": status 200 with a zero-length body
  Status500Ok,  // "status500ok": stores normally, answers with status 500
  ServerBytes,  // "serverbytes": stores normally, adds "uploadedBytes": 1 to the answer
  BadUtf8,      // "badutf8": body bytes that are not valid UTF-8
};

struct RequestTarget {
  Mode mode = Mode::Normal;
  std::chrono::milliseconds delay{0};  // only for Mode::Slow
};

// Reads the mode prefix off a request path ("/api.php", "/mode/slow-250/api.php"). Empty when the path
// does not end in a file name or names an unknown mode.
std::optional<RequestTarget> parseRequestTarget(std::string_view path);

// Warning: event slugs become folder names under the data folder. Only [A-Za-z0-9._-], not starting
// with a dot (so never "." or ".."), at most 128 characters.
bool isValidEventSlug(std::string_view slug);

// A photo id as the station sends it: decimal digits only, greater than zero, no sign, no spaces.
std::optional<std::int64_t> parsePhotoId(std::string_view text);

// The extension of a received original's file name ("orig.PNG" -> "png"): behind the last dot, ASCII
// letters and digits only, lower case, at most 16 characters; "bin" when nothing usable is left.
std::string sanitizedExtension(std::string_view filename);

}  // namespace qv::service
