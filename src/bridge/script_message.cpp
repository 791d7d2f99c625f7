/*
 * Assembles one JSON object from separately delivered members, either plain text or JSON text. One
 * bad member rejects the whole message, so no partly filled request comes out.
 */
#include "bridge/script_message.h"

#include "common/json_access.h"

#include <glib.h>

#include <string_view>

namespace qv::bridge {
namespace {

// UTF-8 that may hold NUL characters (GLib's check refuses them).
bool validUtf8(std::string_view text) {
  // Checks the stretches between NULs: "a\0b" is tested as "a" and then "b". No multi-byte
  // character can span a NUL, so splitting there hides no error.
  while (!text.empty()) {
    const auto nul = text.find('\0');
    const auto part = text.substr(0, nul);
    if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> messageFromMembers(std::vector<MessageMember> members) {
  auto message = nlohmann::json::object();
  for (auto& member : members) {
    if (!validUtf8(member.name)) return std::nullopt;
    if (member.isText) {
      // The JSON library stores strings unchecked and would fail only when writing them out, so
      // bad bytes are refused here.
      if (!validUtf8(member.text)) return std::nullopt;
      // Text stays a string even when it looks like JSON. If a name repeats, the last member wins.
      message[member.name] = std::move(member.text);
      continue;
    }
    // The member sits one level below the message object.
    if (!common::jsonDepthWithin(member.text, common::kMaxJsonDepth - 1)) return std::nullopt;
    auto value = nlohmann::json::parse(member.text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    message[member.name] = std::move(value);
  }
  return message;
}

}  // namespace qv::bridge
