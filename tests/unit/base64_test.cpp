#include "common/base64.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using qv::common::decodeBase64Strict;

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
  for (const std::string& bytes : {all, all.substr(1), all.substr(2), noise, noise.substr(1), noise.substr(2)}) {
    const auto decoded = decodeBase64Strict(encode(bytes));
    ASSERT_TRUE(decoded) << bytes.size();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Strict, RefusesEveryKindOfBadInput) {
  using namespace std::string_literals;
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
  const std::string good = encode(std::string(30000, 'q'));
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, good.size() / 2, good.size() - 5, good.size() - 1}) {
    std::string broken = good;
    broken[at] = '*';
    EXPECT_FALSE(decodeBase64Strict(broken)) << at;
  }
}

}  // namespace
