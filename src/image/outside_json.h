#pragma once
// JSON that comes from outside (agents, the service, picture hosts): parsed with a nesting limit,
// so a hostile document cannot exhaust the stack.
#include <string_view>

#include "platform/json.h"

namespace dure {

inline constexpr int kOutsideJsonDepth = 256;

// The parsed value, or a discarded value when the text is not JSON or nests too deep.
inline Json parse_outside_json(std::string_view text) {
  bool too_deep = false;
  Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth > kOutsideJsonDepth) too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text.begin(), text.end(), limit, false);
  if (too_deep) return Json(Json::value_t::discarded);
  return value;
}

}  // namespace dure
