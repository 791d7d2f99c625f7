// Strict base64: the vector and the portable decoders agree on every text, the size rule agrees
// with what decodes, and whatever decodes encodes back to the same text.
#include "common/base64.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = qv::common::decodeBase64Strict(text);
  const auto expectedSize = qv::common::decodedBase64Size(text);
  if (decoded && (!expectedSize || *expectedSize != decoded->size())) abort();
  if (expectedSize) {
    std::string fast(*expectedSize, '\0'), portable(*expectedSize, '\0');
    const bool fastOk = qv::common::decodeBase64StrictInto(text, fast.data());
    const bool portableOk = qv::common::decodeBase64StrictIntoPortable(text, portable.data());
    if (fastOk != portableOk || fastOk != decoded.has_value()) abort();
    if (fastOk && (fast != *decoded || portable != *decoded)) abort();
  }
  if (decoded) {
    gchar* again = g_base64_encode(reinterpret_cast<const guchar*>(decoded->data()), decoded->size());
    const bool same = text == again;
    g_free(again);
    if (!same) abort();
  }
  return 0;
}
