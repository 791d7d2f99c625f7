// A state file's bytes as the station reads them: the depth check, the parse, and the pretty
// text the station would write back, which must read again as the same value.
#include "bridge/state_files.h"
#include "common/json_access.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    gchar* dir = g_dir_make_tmp("qv-fuzz-state-XXXXXX", nullptr);
    std::filesystem::path path = dir ? dir : "/tmp";
    g_free(dir);
    return path;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool shallow = qv::common::jsonDepthWithin(text, qv::common::kMaxJsonDepth);
  const auto parsed = qv::common::parseObjectOrList(text);
  if (parsed && !shallow) abort();
  {
    std::ofstream out(folder() / "queue.json", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const auto read = qv::bridge::readStateFile(folder(), "queue.json", nlohmann::json::object());
  if (parsed && read != *parsed) abort();
  if (!parsed && read != nlohmann::json::object()) abort();
  if (parsed) {
    const auto pretty = qv::common::toPrettyJson(*parsed);
    if (!pretty) abort();  // a parsed document holds only valid UTF-8
    const auto again = qv::common::parseObjectOrList(*pretty);
    if (!again || *again != *parsed) abort();
  }
  return 0;
}
