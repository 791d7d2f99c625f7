// The JPEG header reader used by printing, on any bytes.
#include "print/jpeg_info.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto components = qv::print::jpegComponentCount(bytes);
  if (components && (*components < 0 || *components > 255)) abort();
  return 0;
}
