/*
 * Checks strict Base64 decoding against published vectors, round trips and malformed texts.
 * Reference texts come from GLib through encode(), so the decoder is not judged by an encoder from
 * the same project. Most tests go through decodeBase64Strict, whose result is tested before it is
 * read; the last one calls the two Into functions on buffers of its own and holds them to the same
 * verdict and bytes. The random data has fixed seeds, so a failure repeats.
 */
#include "common/base64.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

namespace {

using qv::common::decodeBase64Strict;

// The size is passed explicitly, so zero bytes inside the data are encoded too. GLib returns a
// newly allocated C string, which is copied before g_free releases it.
std::string encode(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result(text);
  g_free(text);
  return result;
}

TEST(Base64Strict, DecodesTheRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
  };
  for (const auto& [text, bytes] : vectors) {
    const auto decoded = decodeBase64Strict(text);
    // The empty text must give a result holding no bytes, which is different from a refusal.
    // Stopping here also keeps the next line from reading a missing result.
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64Strict, EveryByteValueAndEveryTailLengthRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::mt19937 random(4648);
  std::string noise(100003, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Dropping zero, one and two bytes reaches each tail length: 256, 255 and 254 leave 1, 0 and 2
  // bytes after whole groups of three, and so do 100003, 100002 and 100001.
  for (const std::string& bytes : {all, all.substr(1), all.substr(2), noise, noise.substr(1), noise.substr(2)}) {
    const auto decoded = decodeBase64Strict(encode(bytes));
    ASSERT_TRUE(decoded) << bytes.size();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Strict, RefusesEveryKindOfBadInput) {
  using namespace std::string_literals;
  // The texts are std::string so that the NUL case keeps its fourth character; as a plain literal
  // it would end at "Zm9". The unused-bit cases are well padded: "Zh==" yields the same byte as
  // "Zg==", but h is 100001 in binary, and its low four bits belong to no byte and must be zero.
  const std::pair<std::string, const char*> bad[] = {
      {"Zg", "unpadded"},
      {"Zg=", "padding short of four"},
      {"Zm9vYg", "unpadded after a full group"},
      {"Zm9vY", "length five"},
      {"Z", "one character"},
      {"Zm9v\n", "trailing line feed"},
      {"Zm9v\r\nYmFy", "line break between groups"},
      {"Zm9vYmFy\n", "line break at the end of a multiple of four"},
      {"Zm 9v", "space"},
      {" Zm9", "leading space"},
      {"Zm\t9", "tab"},
      {"Zm-v", "URL-safe minus"},
      {"Zm_v", "URL-safe underscore"},
      {"Zm.v", "other punctuation"},
      {"Zm9\xC3", "non-ASCII byte"},
      {"Zm9\0"s, "NUL character"},
      {"data:image/jpeg;base64,/9j/4AAQ", "data URL prefix"},
      {"Zg=a", "padding before a letter"},
      {"Z=g=", "padding in the middle of a group"},
      {"Zg==Zm9v", "padding before the last group"},
      {"Zm9vYmFy====", "a whole group of padding"},
      {"====", "only padding"},
      {"Z===", "three padding characters"},
      {"=Zm9", "padding first"},
      {"Zm9vYg===", "padding past a multiple of four"},
      {"Zh==", "one byte with unused bits set"},
      {"Zm9=", "two bytes with unused bits set"},
  };
  for (const auto& [text, why] : bad) EXPECT_FALSE(decodeBase64Strict(text)) << why;
}

TEST(Base64Strict, BadCharacterIsFoundAnywhereInALongText) {
  // 30000 bytes make exactly 40000 characters without padding, so the last position tested holds
  // data too. Position size - 5 is the end of the group before the last one.
  const std::string good = encode(std::string(30000, 'q'));
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, good.size() / 2, good.size() - 5, good.size() - 1}) {
    std::string broken = good;
    broken[at] = '*';
    EXPECT_FALSE(decodeBase64Strict(broken)) << at;
  }
}

// The vector path (where the processor has it) and the portable path must accept the same texts
// and give the same bytes: every length around the 16-character blocks, and a bad character at
// every place of a text several blocks long.
TEST(Base64Strict, VectorAndPortablePathsAgree) {
  std::mt19937 random(1987);
  std::string noise(200, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const auto decodeBoth = [](const std::string& text) {
    // Decoded bytes take at most three quarters of the text's length, so these buffers have room
    // to spare. The unused rest is why the comparisons below cut the result to the expected
    // length.
    std::string fast(text.size(), '\0'), portable(text.size(), '\0');
    const bool fastOk = qv::common::decodeBase64StrictInto(text, fast.data());
    const bool portableOk = qv::common::decodeBase64StrictIntoPortable(text, portable.data());
    return std::make_tuple(fastOk, portableOk, fast, portable);
  };
  for (std::size_t length = 0; length <= noise.size(); ++length) {
    const std::string bytes = noise.substr(0, length);
    const std::string text = encode(bytes);
    const auto [fastOk, portableOk, fast, portable] = decodeBoth(text);
    ASSERT_TRUE(fastOk) << length;
    ASSERT_TRUE(portableOk) << length;
    EXPECT_EQ(fast.substr(0, length), bytes) << length;
    EXPECT_EQ(portable.substr(0, length), bytes) << length;
  }
  const std::string good = encode(noise.substr(0, 150));
  for (std::size_t at = 0; at < good.size(); ++at) {
    // Several of these are direct neighbours of valid ranges in ASCII: '@' and '[' around the
    // capitals, '`' and '{' around the small letters, ':' after '9', '.' before '/', '*' before
    // '+'. A range check off by one would let them through. The two bytes with the top bit set are
    // negative where char is signed.
    for (const char bad : {'*', '=', '\n', '-', '_', '\0', '\x80', '\xFF', '@', '[', '`', '{', ':', '.'}) {
      // "=" as the very last character can make another valid text (one byte shorter).
      if (bad == '=' && at == good.size() - 1) continue;
      std::string broken = good;
      broken[at] = bad;
      const auto [fastOk, portableOk, fast, portable] = decodeBoth(broken);
      EXPECT_FALSE(fastOk) << at << " " << static_cast<int>(bad);
      EXPECT_FALSE(portableOk) << at << " " << static_cast<int>(bad);
    }
  }
}

}  // namespace
