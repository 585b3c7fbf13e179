#pragma once
// Small UTF-8 helpers for the text layers that look at characters, not bytes.
#include <cstddef>
#include <optional>
#include <string_view>

namespace dure {

// The code point that starts at pos, advancing pos past it. An invalid or cut sequence answers
// nothing and advances pos by one byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// Unicode white space (the White_Space property): tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// The text without its leading Unicode white space (invalid bytes end the run).
std::string_view trim_leading_unicode_space(std::string_view text);

}  // namespace dure
