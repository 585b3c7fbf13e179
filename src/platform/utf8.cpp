/*
 * Decodes and encodes UTF-8, with next_code_point as the one decoder: checking, repair, listing
 * and trimming all loop over it, so they agree on where an ill-formed sequence ends. It moves pos
 * forward by at least one byte on each call, which is what ends those loops. append_utf8 is the
 * encoder behind utf16_to_utf8. The trimming functions return views into their argument, which
 * must outlive the result.
 */
#include "platform/utf8.h"

namespace dure {

// Does not check c, so a caller must keep out surrogates and values past U+10FFFF. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // pos must be below text.size(); the lead byte is read without a check.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The allowed range of the second byte narrows for E0, ED, F0 and F4, which is what rules out
  // overlong forms, surrogates and values past U+10FFFF.
  std::size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above can start nothing, so it is skipped alone.
    ++pos;
    return std::nullopt;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (pos + k >= text.size()) break;
    const unsigned char b = byte(pos + k);
    // The offending byte is not consumed, as it may start a character itself: E2 41 fails on E2
    // and the next call reads "A".
    if (b < lo || b > hi) break;
    // The narrowed range holds for the second byte only.
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  pos += k;
  if (k <= need) return std::nullopt;
  return c;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();)
    if (!next_code_point(bytes, pos)) return false;
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    // Tests whether there is a code point, not its value, so a NUL byte is kept.
    if (next_code_point(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();)
    out.push_back(next_code_point(text, pos).value_or(0xFFFD));
  return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const char32_t low = units[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate without its partner is replaced alone; the unit after it is read on its own
    // next.
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  // One pass forward: where the first and past the last character that is not space stand.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto c = next_code_point(text, pos);
    if (c && is_unicode_space(*c)) continue;
    // text.size() marks "nothing found yet", since no character starts there. For " a b " begin
    // becomes 1 and end moves from 2 to 4, so the inner space stays.
    if (begin == text.size()) begin = start;
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : text.substr(text.size());
}

std::string_view trim_leading_unicode_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes on a copy, so pos still stands at the first character that is not space when the
    // loop breaks.
    std::size_t next = pos;
    const auto c = next_code_point(text, next);
    if (!c || !is_unicode_space(*c)) break;
    pos = next;
  }
  return text.substr(pos);
}

}  // namespace dure
