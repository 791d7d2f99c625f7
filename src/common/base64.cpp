#include "common/base64.h"

#include <array>
#include <cstdint>

namespace qv::common {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::optional<std::string> decodeBase64Strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  std::string out;
  out.resize(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const std::size_t fullGroups = text.size() / 4 - (padding ? 1 : 0);

  for (std::size_t g = 0; g < fullGroups; ++g, in += 4, dst += 3) {
    const std::uint32_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
    if ((a | b | c | d) & 0x80) return std::nullopt;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
  }
  if (padding) {
    const std::uint32_t a = kDecode[in[0]], b = kDecode[in[1]];
    if ((a | b) & 0x80) return std::nullopt;
    if (padding == 2) {
      if (b & 0x0F) return std::nullopt;
      dst[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else {
      const std::uint32_t c = kDecode[in[2]];
      if ((c & 0x80) || (c & 0x03)) return std::nullopt;
      const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
      dst[0] = static_cast<unsigned char>(v >> 16);
      dst[1] = static_cast<unsigned char>(v >> 8);
    }
  }
  return out;
}

}  // namespace qv::common
