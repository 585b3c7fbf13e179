#pragma once
// JSON as the whole program uses it: objects keep their member order.
#include <nlohmann/json.hpp>
#include <string>

namespace dure {
using Json = nlohmann::ordered_json;

// Compact JSON text. Strings that are not UTF-8 (they may come from other programs' files and
// output) are written with U+FFFD instead of failing the whole dump.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dure
