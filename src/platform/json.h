#pragma once
// JSON as the whole program uses it: objects keep their member order, and finding a member does
// not walk the object (see json_object.h).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json_object.h"
#include "platform/result.h"

namespace dure {
using Json = nlohmann::basic_json<IndexedOrderedMap>;

// The deepest nesting of arrays and objects accepted in JSON that comes from outside. Copying,
// comparing, writing and freeing a value recurse once per level, so deeper text is never built
// into a value.
inline constexpr int kMaxJsonDepth = 256;
inline constexpr std::string_view kJsonTooDeep = "nested deeper than 256 levels";

// Whether the arrays and objects of a text nest no deeper than the limit. Brackets inside strings
// do not count; the text need not be valid JSON. Reads at most up to the first level too deep.
inline bool json_depth_within(std::string_view text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The one reader of JSON from outside (service answers, page and command-line arguments, request
// bodies): the value, or "not JSON" or kJsonTooDeep. J is the JSON type to build; `callback`,
// when given, sees each part as it is read (nlohmann's parser callback).
template <class J = Json>
Result<J> read_outside_json(std::string_view text,
                            const typename J::parser_callback_t& callback = nullptr) {
  if (!json_depth_within(text)) return Result<J>::fail(std::string(kJsonTooDeep));
  J value = J::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded()) return Result<J>::fail("not JSON");
  return value;
}

// Compact JSON text. Strings that are not UTF-8 (they may come from other programs' files and
// output) are written with U+FFFD instead of failing the whole dump.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dure
