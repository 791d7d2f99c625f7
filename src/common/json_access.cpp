/*
 * Turns failures while reading, parsing or writing JSON into empty optionals, so callers test a
 * result instead of catching exceptions. The member readers share one pattern: a value that is not
 * an object, an absent key and a member of another type all give nullopt. Parsing scans the raw
 * text for its depth first and builds the document only if that scan passes.
 */
#include "common/json_access.h"

#include <cmath>
#include <limits>

namespace qv::common {

std::optional<std::string> textMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> booleanMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // is_number_integer() is true for unsigned values too, so they are kept out here and get their
  // own range check below.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_float()) {
    const double value = found->get<double>();
    // The page's script engine has one number type: 42 may arrive as 42.0.
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // -2^63 is exact as a double and still fits, while 2^63 is the first double past the largest
    // int64, hence >= on that side. Casting a value outside this range would be undefined.
    if (value < -9.2233720368547758e18 || value >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

bool jsonDepthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With maxDepth 2, [[1]] passes and [[[ is refused at its third bracket.
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned counter.
      --depth;
    }
  }
  return true;
}

std::optional<Json> parseObjectOrList(std::string_view text) {
  if (!jsonDepthWithin(text, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, which the next line
  // tests.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
  return value;
}

std::optional<std::string> toCompactJson(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> toPrettyJson(const Json& value) {
  try {
    return value.dump(4);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace qv::common
