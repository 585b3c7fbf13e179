#pragma once
// Text helpers shared by every subsystem: cuts and counts by characters, ASCII case. The UTF-8
// helpers (checks, repair, trimming) come with it from platform/utf8.h.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace dure {

// The first n characters (Unicode scalar values) of a UTF-8 text; never splits a character, so
// the result has at most 4*n bytes. The whole text when it has n or fewer characters.
std::string cut_chars(std::string_view text, size_t n);

// Number of characters (Unicode scalar values) of a UTF-8 text.
size_t count_chars(std::string_view text);

// The value (0 to 15) of a hex digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// ASCII case-insensitive equality.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace dure
