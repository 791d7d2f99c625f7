#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qv::bridge {

// One member of a message object as the page posted it. Text members arrive as their UTF-8
// bytes (a preview's base64 is megabytes long: reading it as a string skips escaping it into
// JSON text and parsing it back on the main thread); every other member as its JSON text.
struct MessageMember {
  std::string name;
  bool isText = false;
  std::string text;
};

// The message object built from its members, as if the whole object had been posted as JSON text:
// nullopt when a member's JSON text does not parse, nests deeper than the station reads, or a text
// is not valid UTF-8 (such a message is ignored like an invalid envelope).
std::optional<nlohmann::json> messageFromMembers(std::vector<MessageMember> members);

}  // namespace qv::bridge
