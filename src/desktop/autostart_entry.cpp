/*
 * Keeps the start at login as a desktop entry file, which setAutostart writes or deletes and
 * autostartEnabled reads back. The text is put together by hand, with the executable's path
 * escaped in two passes, but it is judged through GLib's key file parser, so an entry changed by
 * another program is read by the format's own rules.
 */
#include "desktop/autostart_entry.h"

#include "common/atomic_file.h"
#include "desktop/app_id.h"

#include <glib.h>

#include <system_error>

namespace qv::desktop {

std::string desktopExecArgument(std::string_view path) {
  // Characters that make the launcher split or expand an unquoted argument.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty path is quoted as well, so that it still stands as an argument.
  const bool quote = path.empty() || path.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (const char c : path) {
    if (c == '%') {
      // A single % would start a field code such as %f, which the launcher replaces.
      out += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  if (quote) out.push_back('"');
  // The key file writes an Exec value with its own escapes on top: "\\" stands for one backslash.
  std::string escaped;
  // The path /a$b leaves the first pass as "/a\$b" and this one as "/a\\$b"; the key file reader
  // undoes this layer and the launcher's unquoting the other.
  for (const char c : out) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped.push_back(c);
  }
  return escaped;
}

std::string autostartEntryText(const std::filesystem::path& executable) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Quorvel Vorozira\n"
             "Comment=Canlı çekim fotoğraf istasyonu\n"
             "Icon=") +
         kAppId +
         "\n"
         "Exec=" +
         desktopExecArgument(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostartEntryEnabled(std::string_view text) {
  GKeyFile* file = g_key_file_new();
  bool enabled = false;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr) &&
      g_key_file_has_group(file, G_KEY_FILE_DESKTOP_GROUP)) {
    // GLib reports an absent key and an unparsable value alike through the error, and both then
    // take the fallback.
    const auto flag = [file](const char* key, bool otherwise) {
      GError* error = nullptr;
      const gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &error);
      if (error) {
        g_error_free(error);
        return otherwise;
      }
      return value != FALSE;
    };
    enabled = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  }
  g_key_file_free(file);
  return enabled;
}

std::filesystem::path autostartEntryPath(const std::filesystem::path& configFolder) {
  return configFolder / "autostart" / (std::string(kAppId) + ".desktop");
}

bool autostartEnabled(const std::filesystem::path& configFolder) {
  std::string text;
  // A missing or unreadable file counts as turned off.
  return common::readWholeFile(autostartEntryPath(configFolder).string(), text) && autostartEntryEnabled(text);
}

bool setAutostart(const std::filesystem::path& configFolder, const std::filesystem::path& executable, bool enabled) {
  const std::filesystem::path entry = autostartEntryPath(configFolder);
  std::error_code ec;
  if (!enabled) {
    // Removing a file that does not exist sets no error, so turning autostart off twice succeeds
    // both times.
    std::filesystem::remove(entry, ec);
    return !ec;
  }
  // A new profile may have no autostart folder yet. The result returned is that of the write.
  std::filesystem::create_directories(entry.parent_path(), ec);
  return common::writeFileAtomically(entry.string(), autostartEntryText(executable));
}

}  // namespace qv::desktop
