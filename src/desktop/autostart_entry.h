#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::desktop {

// A path as the one argument of a desktop entry's Exec key, as written in the entry's file: quoted when
// it needs it ("\"", "`", "$" and "\\" escaped inside the quotes), "%" doubled, and then escaped as a key
// file value ("\\" for each backslash), so that the launcher runs exactly that file.
std::string desktopExecArgument(std::string_view path);

// The text of the autostart entry that starts `executable` when the user logs in.
std::string autostartEntryText(const std::filesystem::path& executable);

// Whether an autostart entry's text asks for a start at login: a readable desktop entry that is
// not Hidden and not turned off with X-GNOME-Autostart-enabled=false (what session settings write).
bool autostartEntryEnabled(std::string_view text);

// <config folder>/autostart/<application id>.desktop
std::filesystem::path autostartEntryPath(const std::filesystem::path& configFolder);

// Whether the station starts at login, from the entry under `configFolder` (none: no).
bool autostartEnabled(const std::filesystem::path& configFolder);

// Writes (enabled) or removes (not enabled) the entry. True when the entry is then as asked.
bool setAutostart(const std::filesystem::path& configFolder, const std::filesystem::path& executable, bool enabled);

}  // namespace qv::desktop
