#pragma once
// application/x-www-form-urlencoded text (URL queries): percent escapes, "+" as space,
// name-value pairs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dure {

// One component written for a query: ASCII letters, digits and "*-._" as they are, a space as
// "+", every other byte as a percent escape.
std::string form_encode(std::string_view text);

// Percent escapes decoded; a "%" without two hex digits after it stays as it is. The bytes come
// out as they are, UTF-8 or not.
std::string percent_decode(std::string_view text);

// One component: "+" is a space, percent escapes are decoded, bytes that are not UTF-8 become
// U+FFFD.
std::string form_decode(std::string_view component);

// The name-value pairs of a query: split at "&" (empty pieces skipped) and at the first "=",
// both sides decoded as components.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

// The decoded value of the first pair with that decoded name, or none.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace dure
