/*
 * Turns untrusted text from a request into checked values: a path into a test mode and delay, and
 * slugs, ids and file names into forms fit for storage. The parsers return an empty optional on
 * bad input, while sanitizedExtension falls back to a fixed word.
 */
#include "request_target.h"

#include <array>
#include <charconv>
#include <utility>

namespace qv::service {
namespace {

constexpr std::string_view kModePrefix = "/mode/";
constexpr std::string_view kSlowPrefix = "slow-";
constexpr std::int64_t kLongestDelayMs = 10 * 60 * 1000;

constexpr std::array<std::pair<std::string_view, Mode>, 9> kFixedModes = {{
    {"drop", Mode::Drop},
    {"html", Mode::Html},
    {"nonjson", Mode::NonJson},
    {"okstring", Mode::OkString},
    {"okfalse", Mode::OkFalse},
    {"empty", Mode::Empty},
    {"status500ok", Mode::Status500Ok},
    {"serverbytes", Mode::ServerBytes},
    {"badutf8", Mode::BadUtf8},
}};

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The digit check comes first because from_chars would accept "-5". A number too large for 64
  // bits passes this loop and is refused by the error check below.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<RequestTarget> parseMode(std::string_view name) {
  for (const auto& [modeName, mode] : kFixedModes) {
    if (name == modeName) return RequestTarget{mode, {}};
  }
  if (name.starts_with(kSlowPrefix)) {
    auto ms = parseDecimal(name.substr(kSlowPrefix.size()));
    if (ms && *ms <= kLongestDelayMs) return RequestTarget{Mode::Slow, std::chrono::milliseconds(*ms)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view path) {
  RequestTarget target;
  if (path.starts_with(kModePrefix)) {
    std::string_view rest = path.substr(kModePrefix.size());
    // For "/mode/slow-250/api.php" the rest is "slow-250/api.php" and the slash is at 8, so the
    // mode is "slow-250" and the path becomes "/api.php". The slash stays, since the check below
    // needs it in front.
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto mode = parseMode(rest.substr(0, slash));
    if (!mode) return std::nullopt;
    target = *mode;
    path = rest.substr(slash);
  }
  if (path.empty() || path.front() != '/' || path.back() == '/') return std::nullopt;
  return target;
}

bool isValidEventSlug(std::string_view slug) {
  if (slug.empty() || slug.size() > 128 || slug.front() == '.') return false;
  for (char c : slug) {
    if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::optional<std::int64_t> parsePhotoId(std::string_view text) {
  auto id = parseDecimal(text);
  if (!id || *id <= 0) return std::nullopt;
  return id;
}

std::string sanitizedExtension(std::string_view filename) {
  auto dot = filename.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    // Unusable characters are skipped, not refused: "a.J-PG" gives "jpg", and "a." or a name
    // without a dot gives "bin".
    for (char c : filename.substr(dot + 1)) {
      if (!isAsciiAlnum(c)) continue;
      extension.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      if (extension.size() == 16) break;
    }
  }
  return extension.empty() ? "bin" : extension;
}

}  // namespace qv::service
