#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

// The station's hardware identifier from the machine id text (/etc/machine-id): its 32 hex
// digits as an upper-case 8-4-4-4-12 UUID. No readable file -> "MAC-FALLBACK-UUID"; content that
// is not 32 hex digits (after one trailing line break) -> "MAC-UNKNOWN-UUID".
std::string hardwareUuidFromMachineId(const std::optional<std::string>& machineIdFileContent);

// Reads /etc/machine-id (or `path`) and applies hardwareUuidFromMachineId.
std::string getMacHardwareUUID(const char* path = "/etc/machine-id");

// PRETTY_HOSTNAME of a machine-info file's text (systemd format), unquoted; nullopt when absent or empty.
std::optional<std::string> prettyHostName(std::string_view machineInfoText);

// name + " (Linux " + osText + ")", nothing escaped or trimmed.
std::string stationDisplayName(std::string_view name, std::string_view osText);

// The display name of this machine: the pretty host name, else the network host name, with the
// operating system's pretty name.
std::string currentStationDisplayName();

}  // namespace qv::app
