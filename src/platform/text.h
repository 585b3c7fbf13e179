#pragma once
// Text helpers shared by every subsystem: UTF-8 checks and repair, cuts by characters, trimming.
#include <cstddef>
#include <string>
#include <string_view>

namespace dure {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The first n characters (Unicode scalar values) of a UTF-8 text; never splits a character, so
// the result has at most 4*n bytes. The whole text when it has n or fewer characters.
std::string cut_chars(std::string_view text, size_t n);

// Number of characters (Unicode scalar values) of a UTF-8 text.
size_t count_chars(std::string_view text);

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_space(std::string_view text);

// ASCII case-insensitive equality.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace dure
