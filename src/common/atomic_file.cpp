#include "common/atomic_file.h"

#include <glib.h>

namespace qv::common {

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
  GError* error = nullptr;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  const gboolean written =
      g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), flags, 0644, &error);
  if (error) g_error_free(error);
  return written;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    if (error) g_error_free(error);
    return false;
  }
  bytes.assign(contents, length);
  g_free(contents);
  return true;
}

}  // namespace qv::common
