#include "app/script_message_webkit.h"

#include "bridge/script_message.h"

#include <glib.h>

#include <string>
#include <vector>

namespace qv::app {
namespace {

// A text member as UTF-8 bytes (it may hold NUL characters). nullopt when it holds a lone
// surrogate: the conversion would leave it out without a word, and JSON could not carry it either.
std::optional<std::string> textOf(JSCValue* text, JSCValue*& isWellFormed) {
  if (!isWellFormed)
    isWellFormed = jsc_context_evaluate(jsc_value_get_context(text), "(text) => text.isWellFormed()", -1);
  JSCValue* answer = jsc_value_function_call(isWellFormed, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  const bool wellFormed = answer && jsc_value_to_boolean(answer);
  if (answer) g_object_unref(answer);
  if (!wellFormed) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string result(data ? data : "", size);
  g_bytes_unref(bytes);
  return result;
}

}  // namespace

std::optional<nlohmann::json> messageFromScriptValue(JSCValue* value) {
  if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return std::nullopt;
  // NULL when the object has no enumerable members.
  gchar** names = jsc_value_object_enumerate_properties(value);
  std::vector<bridge::MessageMember> members;
  JSCValue* isWellFormed = nullptr;
  bool readable = true;
  for (gchar** name = names; readable && name && *name; ++name) {
    JSCValue* member = jsc_value_object_get_property(value, *name);
    if (jsc_value_is_string(member)) {
      auto text = textOf(member, isWellFormed);
      readable = text.has_value();
      if (text) members.push_back({*name, true, std::move(*text)});
    } else if (!jsc_value_is_undefined(member) && !jsc_value_is_function(member)) {
      gchar* json = jsc_value_to_json(member, 0);
      readable = json != nullptr;
      if (json) members.push_back({*name, false, json});
      g_free(json);
    }
    g_object_unref(member);
  }
  g_strfreev(names);
  if (isWellFormed) g_object_unref(isWellFormed);
  if (!readable) return std::nullopt;
  return bridge::messageFromMembers(std::move(members));
}

}  // namespace qv::app
