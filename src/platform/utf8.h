#pragma once
// UTF-8 in one place: encoding and decoding code points, checks and repair, UTF-16 to UTF-8, and
// Unicode white space.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dure {

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The code point that starts at pos, advancing pos past it. An ill-formed sequence (overlong,
// surrogate, past U+10FFFF, cut short) answers nothing and advances pos past its maximal
// subpart: the bytes that one U+FFFD stands for.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The code points of a text, each ill-formed sequence (maximal subpart) read as U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view text);

// UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Unicode white space (the White_Space property): tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at either end; bytes that are not UTF-8 are not space.
std::string_view trim_unicode_space(std::string_view text);
// An owning string gets an owning result, so a temporary argument cannot leave it dangling.
inline std::string trim_unicode_space(const std::string& text) {
  return std::string(trim_unicode_space(std::string_view(text)));
}
inline std::string_view trim_unicode_space(const char* text) {
  return trim_unicode_space(std::string_view(text));
}

// The text without its leading Unicode white space (bytes that are not UTF-8 end the run).
std::string_view trim_leading_unicode_space(std::string_view text);

}  // namespace dure
