/*
 * Turns raw text into a Url and writes a Url back as text or as an origin. Both public parsers go
 * through parse and differ only in whether schemes without a default port are let in. url_scheme
 * first cleans the text and lower-cases the scheme; parse then walks that copy from left to right
 * through authority, host, port, path, query and fragment. A step that fails ends the whole parse
 * with none, so no half-filled Url gets out.
 */
#include "platform/url.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/form.h"
#include "platform/text.h"

namespace dure {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Works byte by byte, so the two-byte character C3 A9 becomes "%C3%A9". The unsigned cast keeps
// the digit index within 0 to 15 where char is signed. '%' is in none of the sets below, so
// escapes already in the text are kept and not encoded twice.
void percent_encode_into(std::string& out, char c, bool (*in_set)(unsigned char)) {
  auto u = static_cast<unsigned char>(c);
  if (in_set(u)) {
    static const char* digits = "0123456789ABCDEF";
    out += '%';
    out += digits[u >> 4];
    out += digits[u & 15];
  } else {
    out += c;
  }
}

// Everything above 0x7E counts, so DEL and each byte of a non-ASCII character are encoded wherever
// a set built on this one is used.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_fragment_set(c) || c == '#' || c == '?' || c == '{' || c == '}' || c == '^';
}

// Doubles as the test for a special scheme: parse calls a scheme special exactly when this has a
// value. Adding one here also changes how its slashes, host, path and query are read.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal; none when it is not a number.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" is the number 0. A lone "0" does not lose its digit, since both prefixes need at
  // least two characters.
  if (part.empty()) return 0;
  uint64_t v = 0;
  for (char c : part) {
    int d = hex_digit_value(c);  // a letter is worth 10 or more, so only hex takes one
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // stays out of range, no overflow
  }
  return v;
}

// Gives at least one part even for empty text, so callers may use back() unchecked. "1.2." gives
// "1", "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= host.size(); ++i)
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// Decides whether parse_host must read the host as IPv4. One trailing dot is ignored; an empty
// host is no number.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number refuses them: "a.08" is no valid octal, yet it
  // must go to parse_ipv4 and fail there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last has 5 - n bytes: below 256 for four parts, below 2^32 for one. The
  // 64-bit constant is needed for that shift by 32.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Takes the text between the brackets and returns the shortened form with brackets. `piece` is the
// next slot of `a` to fill; `compress` is the slot right after the zero piece that "::" stands
// for, or -1 while none was seen.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  // Reading past the end gives '\0', which is neither a digit, a colon nor a dot, so the
  // look-aheads below need no bounds checks.
  auto at = [&](size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    // Input left after eight pieces is refused here, which also keeps the index into `a` in range.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros in each gap undecided.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && p < in.size() && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex; step back and read them again as decimal.
      p -= static_cast<size_t>(length);
      // The dotted part fills two pieces, so it can start at slot 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int n = at(p) - '0';
          // -1 means no digit yet. A 0 followed by another digit is a leading zero and is refused,
          // so "01" fails while "0" passes.
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[static_cast<size_t>(piece)] =
            static_cast<uint16_t>(a[static_cast<size_t>(piece)] * 256 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece or by the second colon of "::", so "1:"
      // fails.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[static_cast<size_t>(piece++)] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::8", a[0] is
    // 1, a[2] is 8, compress is 2 and piece is 3: one swap exchanges a[7] and a[2].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<size_t>(piece)], a[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[static_cast<size_t>(j)] == 0) ++j;
    // Starting from a length of 1 leaves a single zero piece written out, and the strict
    // comparison keeps the earlier of two equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  static const char* digits = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written its colon, so one more completes "::"; at the
      // very start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = a[static_cast<size_t>(i)];
    std::string h;
    // Runs at least once, so a zero piece outside the chosen run is written as "0".
    do {
      h.insert(h.begin(), digits[v & 15]);
      v = static_cast<uint16_t>(v >> 4);
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool is_forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", static_cast<char>(c)) != nullptr;
}

std::optional<std::string> parse_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  // The checks below run on the decoded text, so a forbidden character cannot slip in as an
  // escape.
  std::string domain = percent_decode(in);
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::string ascii;
  for (char c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // would need international domain mapping
    if (is_forbidden_domain_char(u)) return std::nullopt;
    ascii += ascii_lower(c);
  }
  if (ascii.empty()) return std::nullopt;
  // A host whose last part is a number is IPv4 or nothing: "a.1" fails here and is not kept as a
  // domain.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view raw, std::string* normalized) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  // Stripping happens before the scheme is read, so a line break inside "ht tp:" style input
  // cannot hide a scheme.
  std::string text;
  text.reserve(e - b);
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  size_t i = 1;
  while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  std::string scheme;
  for (size_t k = 0; k < i; ++k) scheme += ascii_lower(text[k]);
  // Written only on success. The scheme keeps its length, so in `normalized` the colon stands at
  // index scheme.size(), which parse relies on.
  if (normalized) *normalized = scheme + text.substr(i);
  return scheme;
}

namespace {

bool is_forbidden_host_char(unsigned char c) {
  return c == 0 || c == ' ' || std::strchr("#/:<>?@[\\]^|", static_cast<char>(c)) != nullptr;
}

// The host of a URL whose scheme is not special: an IPv6 address in brackets, or any text without
// forbidden characters, kept as written with controls and non-ASCII bytes percent-encoded.
std::optional<std::string> parse_opaque_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  std::string host;
  for (char c : in) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    percent_encode_into(host, c, in_c0_control_set);
  }
  return host;
}

std::optional<Url> parse(std::string_view raw, bool any_scheme) {
  Url url;
  std::string in;
  auto scheme = url_scheme(raw, &in);
  if (!scheme) return std::nullopt;
  url.scheme = std::move(*scheme);
  size_t colon = url.scheme.size();
  auto default_for_scheme = default_port(url.scheme);
  bool special = default_for_scheme.has_value();
  // "file" has no default port, so it counts as not special and has to be turned away by name even
  // when any scheme is allowed.
  if (!special && (!any_scheme || url.scheme == "file")) return std::nullopt;
  size_t p = colon + 1;
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    while (p < in.size() && is_slash(in[p])) ++p;  // special authority ignore slashes
  } else {
    if (in.compare(p, 2, "//") != 0) return std::nullopt;  // no authority: no host to read
    p += 2;
  }

  // Authority: up to "/", "?", "#" (and "\" when special); credentials end at the last "@".
  size_t end = in.find_first_of(special ? "/\\?#" : "/?#", p);
  if (end == std::string::npos) end = in.size();
  std::string_view authority = std::string_view(in).substr(p, end - p);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    // Credentials are dropped, not stored. Cutting at the last "@" makes "a@b@h" name the host
    // "h".
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 address, so "[::1]:80" splits only at the last one.
  // In "h:1:2" the first colon is taken and the port "1:2" then fails on its non-digit.
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty() && (special || port_colon != std::string_view::npos)) return std::nullopt;
  auto host = special ? parse_host(host_text) : parse_opaque_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;
  if (port_colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(port_colon + 1);
    // "h:" with nothing after the colon is accepted as having no port.
    if (!port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits is refused before `port` can overflow.
        if (port > 65535) return std::nullopt;
      }
      if (!special || port != *default_for_scheme) url.port = static_cast<uint16_t>(port);
    }
  }

  // Path: segments split at "/" (or "\" when special), dot segments resolved. Only a special
  // URL's path is never empty.
  p = end;
  size_t path_end = in.find_first_of("?#", p);
  if (path_end == std::string::npos) path_end = in.size();
  std::vector<std::string> segments;
  std::string_view rest = std::string_view(in).substr(p, path_end - p);
  bool has_path = special || !rest.empty();
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  while (has_path) {
    size_t cut = 0;
    while (cut < rest.size() && !is_slash(rest[cut])) ++cut;
    std::string_view raw_segment = rest.substr(0, cut);
    bool last = cut == rest.size();
    if (is_double_dot(raw_segment)) {
      // At the root there is nothing to pop, so a leading ".." is simply ignored.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty segment, which becomes the trailing slash: "/a/b/.."
      // gives "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw_segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string seg;
      for (char c : raw_segment) percent_encode_into(seg, c, in_path_set);
      segments.push_back(std::move(seg));
    }
    if (last) break;
    rest.remove_prefix(cut + 1);
  }
  for (const auto& s : segments) url.path += "/" + s;
  if (special && url.path.empty()) url.path = "/";

  if (path_end < in.size() && in[path_end] == '?') {
    // A "?" inside the query is ordinary text; only "#" ends it. A bare "?" gives a query that is
    // present but empty, and url_text writes it back.
    size_t q_end = in.find('#', path_end);
    if (q_end == std::string::npos) q_end = in.size();
    std::string q;
    for (char c : std::string_view(in).substr(path_end + 1, q_end - path_end - 1))
      percent_encode_into(q, c, special ? in_special_query_set : in_query_set);
    url.query = std::move(q);
    path_end = q_end;
  }
  if (path_end < in.size() && in[path_end] == '#') {
    std::string f;
    for (char c : std::string_view(in).substr(path_end + 1))
      percent_encode_into(f, c, in_fragment_set);
    url.fragment = std::move(f);
  }
  return url;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) { return parse(input, false); }

std::optional<Url> parse_any_url(std::string_view input) { return parse(input, true); }

std::string url_origin(const Url& url) {
  // An opaque host may be empty after a successful parse, and such a URL has no origin to name.
  if (url.host.empty()) return "null";
  std::string origin = url.scheme + "://" + url.host;
  if (url.port) origin += ":" + std::to_string(*url.port);
  return origin;
}

std::string url_origin(std::string_view input) {
  auto url = parse_any_url(input);
  return url ? url_origin(*url) : "null";
}

std::string url_text(const Url& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace dure
