/*
 * Converts between plain text and the escaped text of URL queries. Reading is layered: query_param
 * searches the pairs of parse_form, which cuts the query while it is still escaped and passes each
 * side to form_decode. Because cutting comes first, an escaped "&" or "=" stays part of its name
 * or value.
 */
#include "platform/form.h"

#include "platform/text.h"

namespace dure {

std::string form_encode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte from 0x80 up gives a shift result of 8 to 15 and not a negative
  // index.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int high = 0, low = 0;
    // Both digits must lie inside the text: "%4" at the end is copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && (high = hex_digit_value(text[i + 1])) >= 0 &&
        (low = hex_digit_value(text[i + 2])) >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_decode(std::string_view component) {
  std::string plus(component);
  // Before the percent escapes: "%2B" must come out as a real plus, not as a space.
  for (char& c : plus)
    if (c == '+') c = ' ';
  return to_valid_utf8(percent_decode(plus));
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  for (auto& [n, v] : parse_form(query))
    if (n == name) return std::move(v);
  return std::nullopt;
}

}  // namespace dure
