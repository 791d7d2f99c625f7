/*
 * Makes a uniquely named folder through GLib and turns a GLib failure into an exception, copying
 * the message before the error is freed.
 */
#include "temp_dir.h"

#include <glib.h>

#include <stdexcept>
#include <string>

namespace qv::testing {

std::filesystem::path makeTempDir(const char* pattern) {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp(pattern, &error);
  if (!dir) {
    const std::string reason = error ? error->message : "no temp dir";
    g_clear_error(&error);
    throw std::runtime_error(reason);
  }
  std::filesystem::path path(dir);
  g_free(dir);
  return path;
}

}  // namespace qv::testing
