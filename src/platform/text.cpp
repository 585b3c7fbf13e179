#include "platform/text.h"

#include <cstdint>

namespace dure {

namespace {

// Length of the well-formed sequence starting at i, or 0 when it is ill-formed; on 0, *bad is
// the length of its maximal subpart (at least 1).
size_t utf8_sequence(std::string_view s, size_t i, size_t* bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  *bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    if (d < lo || d > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *bad = k + 1;
  }
  return need + 1;
}

// Decodes the character at i (which must be well-formed) and its length.
uint32_t decode_at(std::string_view s, size_t i, size_t* len) {
  size_t bad;
  *len = utf8_sequence(s, i, &bad);
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (*len) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    case 4:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
    default:
      *len = 1;
      return 0xFFFD;
  }
}

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string cut_chars(std::string_view text, size_t n) {
  size_t i = 0, len;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    decode_at(text, i, &len);
    i += len;
  }
  return std::string(text.substr(0, i));
}

size_t count_chars(std::string_view text) {
  size_t count = 0, len;
  for (size_t i = 0; i < text.size(); i += len, ++count) decode_at(text, i, &len);
  return count;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t b = 0, len;
  while (b < text.size() && is_unicode_space(decode_at(text, b, &len))) b += len;
  size_t e = text.size();
  while (e > b) {
    // Step back to the start of the last character.
    size_t s = e - 1;
    while (s > b && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80 && e - s < 4) --s;
    if (!is_unicode_space(decode_at(text, s, &len)) || s + len != e) break;
    e = s;
  }
  return text.substr(b, e - b);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace dure
