#include "common/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::common {
namespace {

// A character outside the alphabet sets this bit in every table, far above the 24 data bits.
constexpr std::uint32_t kBad = 0x80000000u;

// The value of each character already shifted into its place in a group of four, so that a
// group decodes with three ORs and the bad bit survives them.
template <int Shift>
constexpr std::array<std::uint32_t, 256> makeDecodeTable() {
  std::array<std::uint32_t, 256> table{};
  for (auto& entry : table) entry = kBad;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i << Shift;
  return table;
}

constexpr auto kFirst = makeDecodeTable<18>();
constexpr auto kSecond = makeDecodeTable<12>();
constexpr auto kThird = makeDecodeTable<6>();
constexpr auto kFourth = makeDecodeTable<0>();

inline std::uint32_t decodeGroup(const unsigned char* in) {
  return kFirst[in[0]] | kSecond[in[1]] | kThird[in[2]] | kFourth[in[3]];
}

// The group's three bytes in order, then one byte the next group overwrites.
inline void storeGroupWithSpare(unsigned char* dst, std::uint32_t group) {
  const std::uint32_t bytes = __builtin_bswap32(group << 8);
  std::memcpy(dst, &bytes, 4);
}

#if defined(__x86_64__)
// Sixteen characters at a time with SSSE3 (checked at run time; the default x86-64 target stops
// at SSE2). Each character is classified by its two nibbles: it is outside the alphabet exactly
// when the bits picked by its low nibble and by its high nibble overlap. Returns how many
// characters it took (whole blocks of 16, each 16-byte store within the `room` of `dst`) and sets
// `bad` when any of them was outside the alphabet.
__attribute__((target("ssse3"))) std::size_t decodeBlocksSsse3(const unsigned char* in, std::size_t length,
                                                               unsigned char* dst, std::size_t room, bool& bad) {
  const __m128i lowClasses =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highClasses =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Added to a character to give its value, chosen by its high nibble ("/" moved to slot 1).
  const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i pairWeights = _mm_set1_epi32(0x01400140);
  const __m128i quadWeights = _mm_set1_epi32(0x00011000);
  const __m128i byteOrder = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m128i overlap = _mm_setzero_si128();
  std::size_t done = 0;
  for (; done + 16 <= length && done / 4 * 3 + 16 <= room; done += 16) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
    const __m128i low = _mm_and_si128(text, nibble);
    overlap =
        _mm_or_si128(overlap, _mm_and_si128(_mm_shuffle_epi8(lowClasses, low), _mm_shuffle_epi8(highClasses, high)));
    const __m128i slot = _mm_add_epi8(_mm_cmpeq_epi8(text, slash), high);
    const __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(offsets, slot));
    const __m128i pairs = _mm_maddubs_epi16(values, pairWeights);
    const __m128i groups = _mm_madd_epi16(pairs, quadWeights);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + done / 4 * 3), _mm_shuffle_epi8(groups, byteOrder));
  }
  bad = _mm_movemask_epi8(_mm_cmpeq_epi8(overlap, _mm_setzero_si128())) != 0xFFFF;
  return done;
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Decodes `groups` whole groups of four characters; false when any character is outside the
// alphabet (the bytes written before that are then simply not handed out).
bool decodeGroupsPortable(const unsigned char* in, std::size_t groups, unsigned char* dst) {
  if (groups == 0) return true;
  std::uint32_t seen = 0;
  std::size_t spareGroups = groups - 1;  // the last group must not write a spare byte past the output
  for (; spareGroups >= 4; spareGroups -= 4, in += 16, dst += 12) {
    const std::uint32_t a = decodeGroup(in), b = decodeGroup(in + 4), c = decodeGroup(in + 8), d = decodeGroup(in + 12);
    seen |= a | b | c | d;
    storeGroupWithSpare(dst, a);
    storeGroupWithSpare(dst + 3, b);
    storeGroupWithSpare(dst + 6, c);
    storeGroupWithSpare(dst + 9, d);
  }
  for (; spareGroups > 0; --spareGroups, in += 4, dst += 3) {
    const std::uint32_t a = decodeGroup(in);
    seen |= a;
    storeGroupWithSpare(dst, a);
  }
  const std::uint32_t last = decodeGroup(in);
  seen |= last;
  dst[0] = static_cast<unsigned char>(last >> 16);
  dst[1] = static_cast<unsigned char>(last >> 8);
  dst[2] = static_cast<unsigned char>(last);
  return !(seen & kBad);
}

bool decodeGroups(const unsigned char* in, std::size_t groups, unsigned char* dst, bool portableOnly) {
#if defined(__x86_64__)
  if (!portableOnly && hasSsse3()) {
    bool bad = false;
    const std::size_t done = decodeBlocksSsse3(in, groups * 4, dst, groups * 3, bad);
    if (bad) return false;
    in += done;
    dst += done / 4 * 3;
    groups -= done / 4;
  }
#else
  (void)portableOnly;
#endif
  return decodeGroupsPortable(in, groups, dst);
}

bool decodeInto(std::string_view text, char* out, bool portableOnly) {
  const auto size = decodedBase64Size(text);
  if (!size) return false;
  if (text.empty()) return true;
  const std::size_t padding = text.size() / 4 * 3 - *size;
  const std::size_t fullGroups = text.size() / 4 - (padding ? 1 : 0);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out);
  if (!decodeGroups(in, fullGroups, dst, portableOnly)) return false;
  if (!padding) return true;

  in += fullGroups * 4;
  dst += fullGroups * 3;
  // "=" is no alphabet character, so it passes only where the padding rule put it.
  const std::uint32_t head = kFirst[in[0]] | kSecond[in[1]];
  if (head & kBad) return false;
  if (padding == 2) {
    if (head & 0xFFFF) return false;  // the unused bits after the one byte
    dst[0] = static_cast<unsigned char>(head >> 16);
    return true;
  }
  const std::uint32_t group = head | kThird[in[2]];
  if (group & (kBad | 0xFF)) return false;  // a bad third character, or the unused bits after two bytes
  dst[0] = static_cast<unsigned char>(group >> 16);
  dst[1] = static_cast<unsigned char>(group >> 8);
  return true;
}

}  // namespace

std::optional<std::size_t> decodedBase64Size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

bool decodeBase64StrictInto(std::string_view text, char* out) { return decodeInto(text, out, false); }

bool decodeBase64StrictIntoPortable(std::string_view text, char* out) { return decodeInto(text, out, true); }

std::optional<std::string> decodeBase64Strict(std::string_view text) {
  const auto size = decodedBase64Size(text);
  if (!size) return std::nullopt;
  std::string out;
  out.resize(*size);
  if (!decodeBase64StrictInto(text, out.data())) return std::nullopt;
  return out;
}

}  // namespace qv::common
