#pragma once
// JSON as the whole program uses it: objects keep their member order.
#include <nlohmann/json.hpp>

namespace dure {
using Json = nlohmann::ordered_json;
}  // namespace dure
