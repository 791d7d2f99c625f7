/*
 * Builds two strings from system information: a UUID-shaped identifier from the machine id, and a
 * display name from the host and operating system names. The parsing functions work only on text
 * handed to them, while their callers do the reading. An unreadable file therefore reaches the
 * UUID parser as nullopt and keeps a result distinct from malformed content.
 */
#include "app/station_identity.h"

#include "common/atomic_file.h"

#include <glib.h>

#include <cctype>

namespace qv::app {

std::string hardwareUuidFromMachineId(const std::optional<std::string>& content) {
  if (!content) return "MAC-FALLBACK-UUID";
  std::string_view digits = *content;
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  if (digits.size() != 32) return "MAC-UNKNOWN-UUID";
  std::string uuid;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto c = static_cast<unsigned char>(digits[i]);
    if (!std::isxdigit(c)) return "MAC-UNKNOWN-UUID";
    // A hyphen goes in before the digits at index 8, 12, 16 and 20, so
    // 0123456789abcdef0123456789abcdef becomes 01234567-89AB-CDEF-0123-456789ABCDEF.
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid.push_back('-');
    uuid.push_back(static_cast<char>(std::toupper(c)));
  }
  return uuid;
}

std::string getMacHardwareUUID(const char* path) {
  std::string content;
  if (!common::readWholeFile(path, content)) return hardwareUuidFromMachineId(std::nullopt);
  return hardwareUuidFromMachineId(content);
}

std::optional<std::string> prettyHostName(std::string_view text) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = line.substr(key.size());
    // Quotes go only as a matching pair, and the size check keeps a lone quote from counting as
    // both ends. Backslash escapes inside the value stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first line with the key decides: an empty value ends the search even if a later line
    // repeats the key.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string stationDisplayName(std::string_view name, std::string_view osText) {
  std::string result(name);
  result.append(" (Linux ").append(osText).append(")");
  return result;
}

std::string currentStationDisplayName() {
  std::string machineInfo;
  std::optional<std::string> name;
  if (common::readWholeFile("/etc/machine-info", machineInfo)) name = prettyHostName(machineInfo);
  if (!name) name = g_get_host_name();
  gchar* os = g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME);
  // GLib may return null here, and a std::string must not be built from null; the suffix is then "
  // (Linux )".
  std::string osText = os ? os : "";
  g_free(os);
  return stationDisplayName(*name, osText);
}

}  // namespace qv::app
