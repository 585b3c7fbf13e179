/*
 * Holds a TOML file in two forms at once: a list of statements that point into the source text,
 * and the toml++ tree of its values. parse() fills both, and the edits change the text statements
 * and the tree side by side, recording the changed paths and the source statements that went.
 * Statements nobody edits are written back byte for byte, so comments, spacing and order survive.
 * A small scanner finds where keys and values begin and end, and contexts() tells under which
 * header each statement stands. checked_text() comes last: it gives the new text out once that
 * text is shown to read back as the tree.
 */
#include "clients/formats/toml_doc.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_set>

#include "platform/text.h"

namespace dure {

namespace {

// Both come from checked_text(): the first when the edited text no longer parses, the second when
// it parses to values other than the tree's.
constexpr std::string_view kUnreadable = "改完的 TOML 读不回来，没敢写";
constexpr std::string_view kMismatch = "改完的 TOML 读回来对不上，没敢写";

// Bytes from 0x80 up count as bare, so an unquoted non-ASCII key that the parser let through is
// stepped over byte by byte. toml_key() narrows this to ASCII when it writes a key.
bool is_bare_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks TOML text that toml++ has already accepted, so it only has to find where things end;
// it still refuses what it does not understand instead of guessing.
class Scanner {
 public:
  // Keeps a view, not a copy: the text must outlive the scanner. Positions count from the start of
  // the view, whatever `pos` the scan begins at.
  explicit Scanner(std::string_view s, size_t pos = 0) : s_(s), i_(pos) {}

  size_t pos() const { return i_; }
  bool done() const { return i_ >= s_.size(); }
  // Gives '\0' past the end, so looking ahead needs no bounds check. A NUL byte in the text looks
  // the same, which is why the string readers also ask done().
  char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool eat(char c) {
    if (peek() != c || done()) return false;
    ++i_;
    return true;
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // A carriage return counts as a line break only together with the line feed after it.
  bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  // Call it at at_newline() or at the end of the text, where it does nothing; it does not itself
  // check that a '\r' is followed by '\n'.
  void skip_newline() {
    if (peek() == '\r') ++i_;
    if (peek() == '\n') ++i_;
  }
  void skip_comment() {
    if (peek() != '#') return;
    while (i_ < s_.size() && !at_newline()) ++i_;
  }
  // White space, line breaks and comments, as allowed inside arrays.
  void skip_space() {
    for (;;) {
      skip_ws();
      if (peek() == '#') {
        skip_comment();
      } else if (at_newline()) {
        skip_newline();
      } else {
        return;
      }
    }
  }
  // After a value or a header: white space, a comment, then a line break or the end.
  bool line_end() {
    // Other text left on the line, as in `a = 1 b`, gives false. The position has moved by then,
    // so callers give up instead of trying another reading.
    skip_ws();
    skip_comment();
    if (done()) return true;
    if (!at_newline()) return false;
    skip_newline();
    return true;
  }

  // A dotted key; `parts` may be null to only skip it. `key_end()` is where its text ends.
  bool key(TomlPath* parts) {
    // One round per part. Quoted parts are decoded before they are stored, so `a . "b.c"` gives
    // the two parts a and b.c, and later path comparisons need not know how a key was spelled.
    for (;;) {
      skip_ws();
      std::string part;
      std::string* out = parts ? &part : nullptr;
      char c = peek();
      if (c == '"') {
        if (!basic_string(out)) return false;
      } else if (c == '\'') {
        if (!literal_string(out)) return false;
      } else {
        size_t b = i_;
        while (i_ < s_.size() && is_bare_char(s_[i_])) ++i_;
        // No bare character at all means an empty part, as in `a..b` or a line that starts with
        // `=`.
        if (i_ == b) return false;
        if (out) out->assign(s_.substr(b, i_ - b));
      }
      if (parts) parts->push_back(std::move(part));
      // Taken before the white space is skipped: for `a = 1` the key's text ends right after `a`.
      // inline_to_sections() copies that range into a line of its own.
      key_end_ = i_;
      skip_ws();
      if (peek() != '.') return true;
      ++i_;
    }
  }
  size_t key_end() const { return key_end_; }

  // Expects to stand on the value's first character and stops right behind its last, leaving white
  // space and comments to the caller. The value itself is not decoded; its text range is what the
  // callers need.
  bool value() {
    char c = peek();
    if (c == '"') {
      // Three quotes must be tested first, or the start of a multi-line string would be read as
      // the empty string followed by a stray quote.
      if (peek(1) == '"' && peek(2) == '"') return multi_line('"', true);
      return basic_string(nullptr);
    }
    if (c == '\'') {
      if (peek(1) == '\'' && peek(2) == '\'') return multi_line('\'', false);
      return literal_string(nullptr);
    }
    if (c == '[') return array();
    if (c == '{') return inline_table(nullptr);
    return scalar();
  }

  // Offsets count from the start of the scanned text, and each range is half open: the text of a
  // value is [value_begin, value_end).
  struct Entry {
    TomlPath key;
    size_t key_begin = 0;
    size_t key_end = 0;
    size_t value_begin = 0;
    size_t value_end = 0;
  };
  struct Inline {
    size_t open = 0;
    size_t close = 0;  // the position of '}'
    std::vector<Entry> entries;
  };

  // An inline table; with `out` its entries and where they lie.
  bool inline_table(Inline* out) {
    // Must be called on the '{', which is skipped unchecked. On failure `out` may be partly
    // filled, so callers drop it.
    if (out) out->open = i_;
    ++i_;
    for (bool first = true;; first = false) {
      skip_space();
      // The closing brace is accepted here only before the first entry. After a comma another key
      // has to follow.
      if (first && peek() == '}') break;
      Entry e;
      e.key_begin = i_;
      if (!key(out ? &e.key : nullptr)) return false;
      e.key_end = key_end_;
      if (!eat('=')) return false;
      skip_ws();
      e.value_begin = i_;
      // Nested tables are stepped over without being recorded, so `entries` holds this level only.
      // A caller that wants to go deeper starts a new Scanner at the entry's value_begin.
      if (!value()) return false;
      e.value_end = i_;
      if (out) out->entries.push_back(std::move(e));
      skip_space();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') break;
      return false;
    }
    if (out) out->close = i_;
    ++i_;
    return true;
  }

 private:
  // Starts on the opening quote and ends behind the closing one. With `out` null the escapes are
  // still walked, because an escaped quote must not end the string.
  bool basic_string(std::string* out) {
    ++i_;
    for (;;) {
      if (done()) return false;
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\n' || c == '\r') return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (out) *out += c;
      ++i_;
    }
  }

  // Starts on the backslash and moves past the whole escape, so the caller must not advance again.
  bool escape(std::string* out) {
    char e = peek(1);
    i_ += 2;
    char plain = 0;
    switch (e) {
      case 'b':
        plain = '\b';
        break;
      case 't':
        plain = '\t';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'r':
        plain = '\r';
        break;
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        char32_t cp = 0;
        for (size_t k = 0; k < digits; ++k) {
          int h = hex_digit_value(peek());
          if (h < 0) return false;
          cp = cp * 16 + static_cast<char32_t>(h);
          ++i_;
        }
        if (out) append_utf8(*out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out) *out += plain;
    return true;
  }

  bool literal_string(std::string* out) {
    // The content starts behind the opening quote and is taken as it stands, since a literal
    // string has no escapes. Stopping at a line break catches a missing closing quote.
    size_t b = ++i_;
    while (i_ < s_.size() && s_[i_] != '\'' && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
    if (peek() != '\'' || done()) return false;
    if (out) out->assign(s_.substr(b, i_ - b));
    ++i_;
    return true;
  }

  // """...""" or '''...''': the closing run may carry up to two quotes of the content.
  bool multi_line(char q, bool escapes) {
    i_ += 3;
    for (;;) {
      if (done()) return false;
      char c = s_[i_];
      // The backslash and the character after it are passed together, so an escaped quote cannot
      // be counted towards the closing run.
      if (escapes && c == '\\') {
        i_ += 2;
        continue;
      }
      if (c == q && peek(1) == q && peek(2) == q) {
        // The whole run of quotes is measured from its first one. `"""a"""""` ends in a run of
        // five: two quotes of content and the three that close it. A run of six or more is
        // refused.
        size_t run = 3;
        while (peek(run) == q) ++run;
        if (run > 5) return false;
        i_ += run;
        return true;
      }
      ++i_;
    }
  }

  bool array() {
    ++i_;
    for (;;) {
      // Looking for ']' at the start of each round covers both the empty array and a comma after
      // the last element.
      skip_space();
      if (eat(']')) return true;
      if (!value()) return false;
      skip_space();
      if (eat(',')) continue;
      if (eat(']')) return true;
      return false;
    }
  }

  // Besides separators this lists characters that cannot occur inside a number, boolean or date,
  // so a malformed value stops early and the caller's next check refuses it.
  static bool ends_scalar(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' ||
           c == '\r' || c == '=' || c == '[' || c == '{' || c == '"' || c == '\'';
  }

  // Numbers, booleans and dates; a date may be followed by a space and a time.
  bool scalar() {
    size_t b = i_;
    while (i_ < s_.size() && !ends_scalar(s_[i_])) ++i_;
    if (i_ == b) return false;
    // In `1979-05-27 07:32:00` the first stop is at the blank, ten characters in. The two dashes,
    // then two digits and a colon after the blank, show that a time follows. Without this the time
    // would be left over and line_end() would fail. The length test comes first, so the two fixed
    // offsets stay in range.
    if (i_ - b == 10 && s_[b + 4] == '-' && s_[b + 7] == '-' && peek() == ' ' &&
        is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
      ++i_;
      while (i_ < s_.size() && !ends_scalar(s_[i_])) ++i_;
    }
    return true;
  }

  std::string_view s_;
  size_t i_;
  // Keys nested inside a value overwrite this, so inline_table() copies it before it calls
  // value().
  size_t key_end_ = 0;
};

// toml++ quotes pieces of the input in some messages (keys, numbers, part of a word), and not
// always cleanly (a recorded key may carry its own quotes). Everything between the first and the
// last quote is therefore cut, unless it is one character or "X', saw 'Y" of single characters.
std::string safe_description(std::string_view description) {
  size_t first = description.find('\'');
  size_t last = description.rfind('\'');
  if (first == std::string_view::npos || first == last) return std::string(description);
  // With `'=', saw 'x'` in a message, the span between the outer quotes is `=', saw 'x`. It splits
  // at kSaw into `=` and `x`, both short and without quotes, so it is kept. Otherwise the span
  // becomes "…" between the same outer quotes.
  std::string_view span = description.substr(first + 1, last - first - 1);
  auto single = [](std::string_view piece) {
    // The limit counts bytes, since one character can take up to four in UTF-8.
    return piece.size() <= 4 && piece.find('\'') == std::string_view::npos;
  };
  constexpr std::string_view kSaw = "', saw '";
  size_t saw = span.find(kSaw);
  bool keep = saw == std::string_view::npos
                  ? single(span)
                  : single(span.substr(0, saw)) && single(span.substr(saw + kSaw.size()));
  std::string out(description.substr(0, first + 1));
  out += keep ? std::string(span) : std::string("…");
  out += description.substr(last);
  return out;
}

std::string parse_error_text(const toml::parse_error& e) {
  std::ostringstream text;
  text << safe_description(e.description()) << "（第 " << e.source().begin.line << " 行第 "
       << e.source().begin.column << " 列）";
  std::string out = text.str();
  // Line breaks in the message become blanks, so the error stays on one line.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

// Compares values, not spelling: 0x10 equals 16, and an inline table equals the same table written
// as a section. Types must match exactly, so the integer 1 differs from the float 1.0.
bool same_node(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const auto& ta = *a.as_table();
      const auto& tb = *b.as_table();
      if (ta.size() != tb.size()) return false;
      // toml++ tables iterate in key order, so walking both in step works whatever order the keys
      // have in the text.
      for (auto ia = ta.begin(), ib = tb.begin(); ia != ta.end(); ++ia, ++ib) {
        if (ia->first.str() != ib->first.str() || !same_node(ia->second, ib->second)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const auto& xa = *a.as_array();
      const auto& xb = *b.as_array();
      if (xa.size() != xb.size()) return false;
      for (size_t k = 0; k < xa.size(); ++k) {
        if (!same_node(xa[k], xb[k])) return false;
      }
      return true;
    }
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::floating_point: {
      double x = a.as_floating_point()->get();
      double y = b.as_floating_point()->get();
      // NaN is unequal to itself; without the second test a file holding `nan` could never pass
      // the comparison.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    default:
      return false;
  }
}

// A value as inline TOML text, for a value that the source holds in another form.
std::string inline_text(const toml::node& node) {
  // Tables are written in braces at every depth, even if they were sections before, because the
  // result has to fit behind `key = `. Strings and keys go through toml_string() and toml_key()
  // for their escapes; numbers, booleans and dates are left to toml++'s formatter.
  if (const auto* s = node.as_string()) return toml_string(s->get());
  if (const auto* t = node.as_table()) {
    if (t->empty()) return "{}";
    std::string out = "{ ";
    bool first = true;
    for (const auto& [k, v] : *t) {
      if (!first) out += ", ";
      first = false;
      out += toml_key(k.str()) + " = " + inline_text(v);
    }
    return out + " }";
  }
  if (const auto* a = node.as_array()) {
    std::string out = "[";
    for (size_t k = 0; k < a->size(); ++k) {
      if (k) out += ", ";
      out += inline_text((*a)[k]);
    }
    return out + "]";
  }
  std::ostringstream text;
  text << toml::toml_formatter{node};
  return text.str();
}

std::string line_without_break(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Each part is quoted on its own where it needs it: the path a, b.c gives `[a."b.c"]`, which is
// not the same table as `[a.b.c]`.
std::string header_text(const TomlPath& path) {
  std::string out = "[";
  for (size_t k = 0; k < path.size(); ++k) {
    if (k) out += '.';
    out += toml_key(path[k]);
  }
  return out + "]";
}

}  // namespace

// ---- values ----

TomlValue TomlValue::text(std::string value) { return TomlValue(std::move(value)); }
TomlValue TomlValue::integer(int64_t value) { return TomlValue(value); }
TomlValue TomlValue::boolean(bool value) { return TomlValue(value); }

std::string TomlValue::toml() const {
  if (const auto* s = std::get_if<std::string>(&value_)) return toml_string(*s);
  if (const auto* i = std::get_if<int64_t>(&value_)) return std::to_string(*i);
  return std::get<bool>(value_) ? "true" : "false";
}

void TomlValue::put_into(toml::table& table, const std::string& key) const {
  std::visit([&](const auto& v) { table.insert_or_assign(key, v); }, value_);
}

// The type has to match too: the text "1" is not the same as the integer 1. A missing node differs
// from every value, so set_top_level() writes a key that is not there yet.
bool TomlValue::same_as(const toml::node* node) const {
  if (!node) return false;
  if (const auto* s = std::get_if<std::string>(&value_)) {
    return node->is_string() && node->as_string()->get() == *s;
  }
  if (const auto* i = std::get_if<int64_t>(&value_)) {
    return node->is_integer() && node->as_integer()->get() == *i;
  }
  return node->is_boolean() && node->as_boolean()->get() == std::get<bool>(value_);
}

// The result is a double-quoted string on a single line, because line breaks inside the text come
// out as escapes. insert_block() relies on keys and values built this way scanning again.
std::string toml_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// An empty key and any key with a non-ASCII byte get quotes, although the scanner reads the latter
// unquoted as well.
std::string toml_key(std::string_view key) {
  bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && is_bare_char(c);
  });
  return bare ? std::string(key) : toml_string(key);
}

// ---- structure ----

struct TomlDoc::Ctx {
  int header = -1;   // the header whose section holds the statement (itself for a header)
  uint32_t aot = 0;  // length of the path prefix that names an array of tables, 0 for none
};

// A statement's full path: its header's path followed by its own key, without copying either.
struct TomlDoc::PathRef {
  // Both point at keys held by the statement list, so a PathRef is good only until statements are
  // inserted, moved or removed.
  const TomlPath* head = nullptr;
  const TomlPath* own = nullptr;
  size_t size() const { return (head ? head->size() : 0) + (own ? own->size() : 0); }
  const std::string& operator[](size_t k) const {
    // With the head a, b and the own key c, index 2 is past the head and becomes index 0 of the
    // own key.
    size_t h = head ? head->size() : 0;
    return k < h ? (*head)[k] : (*own)[k - h];
  }
  bool starts_with(const TomlPath& prefix) const {
    if (size() < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
      if ((*this)[k] != prefix[k]) return false;
    }
    return true;
  }
  // Whether this path is `path` or a prefix of it.
  bool leads_to(const TomlPath& path) const {
    if (size() > path.size()) return false;
    for (size_t k = 0; k < size(); ++k) {
      if ((*this)[k] != path[k]) return false;
    }
    return true;
  }
};

namespace {

bool path_starts_with(const TomlPath& path, const TomlPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

// Cuts the text into statements, each a line or a key with a value over several lines. Without
// `texts` they refer to the source by offset; with it each piece is copied there and the statement
// holds its index. `orig` and `own` tell the two apart in all later code.
Result<std::vector<TomlDoc::Stmt>> TomlDoc::scan(std::string_view text,
                                                 std::vector<std::string>* texts) {
  const bool from_source = texts == nullptr;
  std::vector<Stmt> out;
  // Room for what the edits add too: a large file's statements are not moved to new memory
  // for the few lines an edit inserts.
  constexpr size_t kEditRoom = 256;
  out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1 +
              (from_source ? kEditRoom : 0));
  Scanner sc(text);
  size_t line = 1;
  while (!sc.done()) {
    // The statement begins before its indentation and ends behind its line break, so the pieces
    // joined together give the scanned text back byte for byte.
    size_t b = sc.pos();
    Stmt st;
    sc.skip_ws();
    bool ok = true;
    if (sc.done() || sc.at_newline()) {
      sc.skip_newline();
      st.kind = Stmt::Kind::blank;
    } else if (sc.peek() == '#') {
      st.kind = Stmt::Kind::comment;
      ok = sc.line_end();
    } else if (sc.peek() == '[') {
      bool array = sc.peek(1) == '[';
      sc.eat('[');
      if (array) sc.eat('[');
      st.kind = array ? Stmt::Kind::array_table : Stmt::Kind::table;
      ok = sc.key(&st.key) && sc.eat(']') && (!array || sc.eat(']')) && sc.line_end();
    } else {
      st.kind = Stmt::Kind::keyval;
      ok = sc.key(&st.key) && sc.eat('=');
      if (ok) {
        sc.skip_ws();
        // Value offsets count from the start of the statement, not of the file, so they stay right
        // when own_text() copies the statement elsewhere.
        st.value_begin = static_cast<uint32_t>(sc.pos() - b);
        ok = sc.value();
        st.value_end = static_cast<uint32_t>(sc.pos() - b);
        ok = ok && sc.line_end();
      }
    }
    if (!ok)
      return Result<std::vector<Stmt>>::fail("第 " + std::to_string(line) + " 行的写法认不出");
    std::string_view raw = text.substr(b, sc.pos() - b);
    if (from_source) {
      st.orig = static_cast<int32_t>(out.size());
      st.begin = static_cast<uint32_t>(b);
      st.size = static_cast<uint32_t>(raw.size());
    } else {
      st.own = static_cast<int32_t>(texts->size());
      texts->emplace_back(raw);
    }
    // A multi-line value holds several line breaks, so they are counted instead of adding one per
    // statement; the line number in the error message stays right.
    line += static_cast<size_t>(std::count(raw.begin(), raw.end(), '\n'));
    out.push_back(std::move(st));
  }
  return out;
}

Result<TomlDoc> TomlDoc::parse(std::string text) {
  TomlDoc doc;
  // The byte order mark is taken off first, so that all offsets count from the text behind it, and
  // text() puts it back in front.
  if (std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF") {
    doc.bom_ = "\xEF\xBB\xBF";
    text.erase(0, 3);
  }
  // Statements store offsets and sizes as uint32_t; a longer text would wrap them.
  if (text.size() > UINT32_MAX) return Result<TomlDoc>::fail("文件太大");
  doc.source_ = std::move(text);
  std::string_view body = doc.source_;
  try {
    // toml++ judges the text first, because the scanner only finds boundaries and counts on valid
    // input.
    doc.tree_ = toml::parse(body);
  } catch (const toml::parse_error& e) {
    return Result<TomlDoc>::fail(parse_error_text(e));
  }
  auto stmts = scan(body, nullptr);
  if (!stmts) return Result<TomlDoc>::fail(stmts.error());
  doc.stmts_ = std::move(*stmts);
  // `home` is the number of the source header a statement stands under, -1 before the first; a
  // header is its own home. edit_reads_back() uses it to notice a key that ended up in another
  // section, and source_header() to find the header's text again.
  int32_t header = -1;
  for (Stmt& st : doc.stmts_) {
    if (st.kind == Stmt::Kind::table || st.kind == Stmt::Kind::array_table) {
      doc.headers_.push_back(st.begin);
      header = static_cast<int32_t>(doc.headers_.size() - 1);
    }
    st.home = header;
  }
  // The first line break decides for the whole file which kind added lines get.
  size_t lf = body.find('\n');
  if (lf != std::string_view::npos && lf > 0 && body[lf - 1] == '\r') doc.newline_ = "\r\n";
  return doc;
}

void TomlDoc::append_raw(std::string& out, const Stmt& st) const {
  out += raw(st);
  if (st.eol_added) out += newline_;
}

// Makes a statement editable by moving its text from the source into texts_. The old form is
// recorded as removed and `orig` becomes -1, so edit_reads_back() sees the line as a written one.
// The reference returned holds only until texts_ grows again.
std::string& TomlDoc::own_text(Stmt& st) {
  if (st.orig >= 0) {
    Stmt before = st;
    std::string text;
    append_raw(text, st);
    st.own = static_cast<int32_t>(texts_.size());
    texts_.push_back(std::move(text));
    st.orig = -1;
    st.eol_added = false;
    gone(std::move(before));
  }
  return texts_[static_cast<size_t>(st.own)];
}

void TomlDoc::gone(Stmt&& st) {
  // Only source statements are recorded. A line that an earlier edit added and a later one takes
  // away was not in the source, so there is nothing to account for.
  if (st.orig >= 0) removed_.push_back(std::move(st));
}

std::string TomlDoc::text() const {
  size_t size = bom_.size();
  for (const auto& st : stmts_) size += raw(st).size() + (st.eol_added ? newline_.size() : 0);
  std::string out;
  out.reserve(size);
  out += bom_;
  for (const auto& st : stmts_) append_raw(out, st);
  return out;
}

Result<std::string> TomlDoc::checked_text() const {
  std::string out = text();
  // The short check comes first because it parses only the written lines. Its false means "not
  // shown", not "wrong": then the whole text is parsed and compared with the tree.
  if (edit_reads_back()) return out;
  try {
    toml::table back = toml::parse(std::string_view(out).substr(bom_.size()));
    if (!same_node(back, tree_)) return Result<std::string>::fail(std::string(kMismatch));
  } catch (const toml::parse_error&) {
    return Result<std::string>::fail(std::string(kUnreadable));
  }
  return out;
}

// One entry per statement, found in a single pass. The indices go stale as soon as statements are
// inserted or dropped, so callers ask again after such a change.
std::vector<TomlDoc::Ctx> TomlDoc::contexts() const {
  std::vector<Ctx> ctx(stmts_.size());
  std::vector<const TomlPath*> arrays;
  Ctx cur;
  for (size_t i = 0; i < stmts_.size(); ++i) {
    const Stmt& st = stmts_[i];
    if (st.kind == Stmt::Kind::table || st.kind == Stmt::Kind::array_table) {
      cur.header = static_cast<int>(i);
      cur.aot = 0;
      if (st.kind == Stmt::Kind::array_table) {
        cur.aot = static_cast<uint32_t>(st.key.size());
        bool known = std::any_of(arrays.begin(), arrays.end(),
                                 [&](const TomlPath* a) { return *a == st.key; });
        if (!known) arrays.push_back(&st.key);
      } else {
        for (const TomlPath* a : arrays) {
          if (a->size() < st.key.size() && path_starts_with(st.key, *a)) {
            // Takes the longest match, the innermost array. After `[[a]]` and `[[a.b]]`, the
            // header `[a.b.c]` gets 2, while an unrelated `[d]` gets 0.
            cur.aot = std::max(cur.aot, static_cast<uint32_t>(a->size()));
          }
        }
      }
    }
    ctx[i] = cur;
  }
  return ctx;
}

// For a blank or comment line this is the path of the section it stands in, or an empty path above
// the first header.
TomlDoc::PathRef TomlDoc::path_of(const std::vector<Ctx>& ctx, size_t i) const {
  if (is_header(i)) return PathRef{&stmts_[i].key, nullptr};
  PathRef p;
  if (ctx[i].header >= 0) p.head = &stmts_[static_cast<size_t>(ctx[i].header)].key;
  if (stmts_[i].kind == Stmt::Kind::keyval) p.own = &stmts_[i].key;
  return p;
}

bool TomlDoc::is_header(size_t i) const {
  return stmts_[i].kind == Stmt::Kind::table || stmts_[i].kind == Stmt::Kind::array_table;
}

// The first of the comment lines directly above a statement, or the statement itself. A blank line
// breaks the link, so a comment set apart does not move or go with what follows.
size_t TomlDoc::comment_start(size_t i) const {
  while (i > 0 && stmts_[i - 1].kind == Stmt::Kind::comment) --i;
  return i;
}

// The end of a section: after its last key, or after its last comment line that the next header
// does not own (comment lines directly above a header belong to that header).
size_t TomlDoc::section_end(size_t header) const {
  size_t next = header + 1;
  while (next < stmts_.size() && !is_header(next)) ++next;
  // With `[a]`, `x = 1`, a blank, `# note`, `[b]` as statements 0 to 4, next is 4 and owned is 3,
  // so the result is 2: new lines go right after `x = 1`, and the note stays with `[b]`.
  size_t owned = next < stmts_.size() ? comment_start(next) : next;
  size_t end = header + 1;
  for (size_t j = header + 1; j < next; ++j) {
    auto kind = stmts_[j].kind;
    if (kind == Stmt::Kind::keyval || (kind == Stmt::Kind::comment && j < owned)) end = j + 1;
  }
  return end;
}

// A top-level key must stand above the first header, or it would belong to that header's table.
// Without any such key the place is above the comments of the first header, and without a header
// it is the end.
size_t TomlDoc::top_level_insert_pos() const {
  size_t last_key = 0;
  bool any_key = false;
  for (size_t i = 0; i < stmts_.size(); ++i) {
    if (is_header(i)) return any_key ? last_key : comment_start(i);
    if (stmts_[i].kind == Stmt::Kind::keyval) {
      last_key = i + 1;
      any_key = true;
    }
  }
  return any_key ? last_key : stmts_.size();
}

std::optional<size_t> TomlDoc::find_header(const std::vector<Ctx>& ctx,
                                           const TomlPath& path) const {
  for (size_t i = 0; i < stmts_.size(); ++i) {
    // Headers inside an array of tables are passed over: the same `[a.b]` may stand once under
    // each `[[a]]`, so the path names no single table.
    if (stmts_[i].kind == Stmt::Kind::table && ctx[i].aot == 0 && stmts_[i].key == path) return i;
  }
  return std::nullopt;
}

std::optional<size_t> TomlDoc::find_keyval(const std::vector<Ctx>& ctx,
                                           const TomlPath& path) const {
  for (size_t i = 0; i < stmts_.size(); ++i) {
    if (stmts_[i].kind != Stmt::Kind::keyval || ctx[i].aot != 0) continue;
    PathRef p = path_of(ctx, i);
    // Equal length and equal parts, however they are divided: the path a, b matches both `a.b = 1`
    // at the top and `b = 1` under `[a]`.
    if (p.size() == path.size() && p.starts_with(path)) return i;
  }
  return std::nullopt;
}

namespace {

// An empty path gives the root. A path that leads through anything but a table, an array included,
// gives null like a missing one.
const toml::node* node_in(const toml::table& tree, const TomlPath& path) {
  const toml::node* node = &tree;
  for (const auto& part : path) {
    const auto* table = node->as_table();
    if (!table) return nullptr;
    node = table->get(part);
    if (!node) return nullptr;
  }
  return node;
}

}  // namespace

const toml::node* TomlDoc::node_at(const TomlPath& path) const { return node_in(tree_, path); }

// Shows from the edited lines alone that the new text reads back as the tree. It collects the
// changed paths, makes sure no untouched statement has a say in them, accounts for every source
// statement that went, and parses just the written lines. Any case it cannot settle returns false,
// which costs a full parse but cannot let a wrong text through.
bool TomlDoc::edit_reads_back() const {
  using Kind = Stmt::Kind;
  const size_t n = stmts_.size();
  // Each statement on lines of its own: only the last may end without a line break.
  for (size_t i = 0; i + 1 < n; ++i)
    if (!stmts_[i].eol_added && !raw(stmts_[i]).ends_with('\n')) return false;
  const std::vector<Ctx> ctx = contexts();

  // What the edits changed: the paths where the tree changed, and the path each written key/value
  // line or header defines. `header_depth` is how much of the path a header gives; a key/value
  // line's dotted key makes tables of its own below that.
  struct Spot {
    TomlPath path;
    size_t header_depth;
  };
  std::vector<Spot> spots;
  for (const TomlPath& p : touched_) spots.push_back({p, p.size()});
  std::vector<size_t> written;
  for (size_t i = 0; i < n; ++i) {
    const Stmt& st = stmts_[i];
    if (st.orig >= 0) continue;
    written.push_back(i);
    if (st.kind == Kind::blank || st.kind == Kind::comment) continue;
    // Arrays of tables count their elements by position: left to the full check.
    if (st.kind == Kind::array_table || ctx[i].aot != 0) return false;
    PathRef d = path_of(ctx, i);
    TomlPath path;
    path.reserve(d.size());
    for (size_t k = 0; k < d.size(); ++k) path.push_back(d[k]);
    // For `b.c = 1` under `[a]` the path is a, b, c and the depth 1: the header gives a, while the
    // dotted key makes b.
    size_t depth = st.kind == Kind::keyval ? (d.head ? d.head->size() : 0) : path.size();
    spots.push_back({std::move(path), depth});
  }

  // Whether a statement left alone (its path, its kind, the part of the path its header gives)
  // could define anything on a changed path: at or below it, a value above it, an array of
  // tables above it, or a table on the way that a dotted key makes.
  auto clashes = [&](const PathRef& d, Kind kind, size_t own_depth) {
    for (const Spot& s : spots) {
      // c is the number of leading parts the two paths share. If `b.c = 1` was written under `[a]`
      // and `[a.b.d]` was left alone, c is 2 and header_depth 1, so they meet in the table b that
      // a dotted key makes, and the full check has to decide.
      size_t c = 0;
      const size_t m = std::min(d.size(), s.path.size());
      while (c < m && d[c] == s.path[c]) ++c;
      if (c == s.path.size()) return true;
      if (c == 0) continue;
      if (c == d.size()) {
        // The statement lies above the changed path. A plain header there only opens a table; a
        // value or an array of tables would hold the changed path itself.
        if (kind != Kind::table) return true;
        continue;
      }
      if (c > s.header_depth || (kind == Kind::keyval && c > own_depth)) return true;
    }
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    const Stmt& st = stmts_[i];
    if (st.orig < 0 || st.kind == Kind::blank || st.kind == Kind::comment) continue;
    if (st.kind == Kind::keyval) {
      // Still in the section it was in, under the same header line.
      const int h = ctx[i].header;
      // A key with no header now must have had none before; otherwise the header now above it must
      // be an unedited source header with the same home. A key that slid under another header
      // would change its path without being edited.
      if (h < 0 ? st.home >= 0
                : stmts_[static_cast<size_t>(h)].orig < 0 ||
                      stmts_[static_cast<size_t>(h)].home != st.home)
        return false;
    }
    PathRef d = path_of(ctx, i);
    const size_t own_depth = st.kind == Kind::keyval ? (d.head ? d.head->size() : 0) : d.size();
    if (clashes(d, st.kind, own_depth)) return false;
  }

  // A source statement that went: inside a changed path, or a header line whose table a header
  // below it still makes.
  for (const Stmt& r : removed_) {
    if (r.kind == Kind::blank || r.kind == Kind::comment) continue;
    TomlPath path;
    // The path is read from the source, because the header statement may itself be gone from the
    // list.
    if (r.kind == Kind::keyval && r.home >= 0) path = source_header(r.home);
    path.insert(path.end(), r.key.begin(), r.key.end());
    // At or below a touched path the tree was changed too, and the comparison at the end covers
    // it.
    if (std::any_of(touched_.begin(), touched_.end(),
                    [&](const TomlPath& p) { return path_starts_with(path, p); }))
      continue;
    if (r.kind != Kind::table) return false;
    bool made = false;
    for (size_t i = 0; i < n && !made; ++i)
      made = is_header(i) && stmts_[i].key.size() > path.size() &&
             path_starts_with(stmts_[i].key, path);
    if (!made) return false;
  }

  // The written statements, each after the header it sits under, read on their own; what they
  // give at every changed path must be what the tree holds there.
  std::string mini;
  auto add = [&](const Stmt& st) {
    append_raw(mini, st);
    if (!mini.empty() && mini.back() != '\n') mini += '\n';
  };
  // The header already added for the lines that follow. Two written keys in one section must not
  // repeat it, since defining a table twice is an error in TOML.
  int shown = -1;
  for (size_t i : written) {
    if (stmts_[i].kind == Kind::keyval || is_header(i)) {
      const int h = ctx[i].header;
      if (!is_header(i) && h >= 0 && h != shown) add(stmts_[static_cast<size_t>(h)]);
      shown = h;
    }
    add(stmts_[i]);
  }
  toml::table back;
  try {
    back = toml::parse(mini);
  } catch (const toml::parse_error&) {
    return false;
  }
  for (const Spot& s : spots) {
    const toml::node* want = node_at(s.path);
    const toml::node* got = node_in(back, s.path);
    // Both missing counts as agreement: that is how a removed path looks.
    if (!want != !got || (want && !same_node(*want, *got))) return false;
  }
  return true;
}

// Reads the header's key again from its offset in the source. The second eat() does nothing for a
// single bracket, so `[a]` and `[[a]]` both work.
TomlPath TomlDoc::source_header(int32_t home) const {
  Scanner sc(source_, headers_[static_cast<size_t>(home)]);
  sc.skip_ws();
  sc.eat('[');
  sc.eat('[');
  TomlPath path;
  sc.key(&path);  // scanned once already: cannot fail
  return path;
}

// With `create`, missing tables on the way are made and each one is reported as touched. Null
// means a missing part without `create`, or a part that holds something other than a table.
toml::table* TomlDoc::table_at(const TomlPath& path, bool create) {
  toml::table* table = &tree_;
  for (const auto& part : path) {
    toml::node* next = table->get(part);
    if (!next) {
      if (!create) return nullptr;
      next = &table->insert_or_assign(part, toml::table{}).first->second;
      // The distance from the first part is this part's index, so the path up to and including it
      // is recorded.
      touch(TomlPath(path.begin(), path.begin() + (&part - path.data()) + 1));
    }
    table = next->as_table();
    if (!table) return nullptr;
  }
  return table;
}

// ---- reading ----

TomlKind TomlDoc::kind(const TomlPath& path) const {
  const toml::node* node = node_at(path);
  if (!node) return TomlKind::missing;
  switch (node->type()) {
    case toml::node_type::string:
      return TomlKind::string;
    case toml::node_type::integer:
      return TomlKind::integer;
    case toml::node_type::floating_point:
      return TomlKind::floating;
    case toml::node_type::boolean:
      return TomlKind::boolean;
    case toml::node_type::table:
      return node->as_table()->is_inline() ? TomlKind::inline_table : TomlKind::table;
    case toml::node_type::array:
      // toml++ uses one node type for `[[a]]` and for `a = [{}]`; only the statements show which
      // was written.
      for (const auto& st : stmts_) {
        if (st.kind == Stmt::Kind::array_table && st.key == path) return TomlKind::array_of_tables;
      }
      return TomlKind::array;
    default:
      return TomlKind::date_time;
  }
}

TomlTableForm TomlDoc::table_form(const TomlPath& path) const {
  const toml::node* node = node_at(path);
  if (!node || !node->is_table()) return TomlTableForm::none;
  if (node->as_table()->is_inline()) return TomlTableForm::inline_table;
  // The root has no header line but behaves like a table with one: keys can be added straight to
  // it.
  if (path.empty()) return TomlTableForm::header;
  auto ctx = contexts();
  if (find_header(ctx, path)) return TomlTableForm::header;
  for (size_t i = 0; i < stmts_.size(); ++i) {
    if (stmts_[i].kind != Stmt::Kind::keyval || ctx[i].aot != 0) continue;
    PathRef p = path_of(ctx, i);
    size_t head = p.head ? p.head->size() : 0;
    // The dotted key has to cross the table's own level. For a.b, `b.c = 1` under `[a]` does (1 <
    // 2 < 3), while `c = 1` under `[a.b]` does not, its header giving the whole path.
    if (head < path.size() && p.size() > path.size() && p.starts_with(path)) {
      return TomlTableForm::dotted;
    }
  }
  // What is left is a table made only by deeper headers, as `[a.b.c]` makes a.b.
  return TomlTableForm::sections;
}

std::optional<std::string> TomlDoc::string_at(const TomlPath& path) const {
  const toml::node* node = node_at(path);
  if (!node || !node->is_string()) return std::nullopt;
  return node->as_string()->get();
}

// Walks the statements instead of the tree, so the names come in the order of the text; the tree
// would give them sorted. A name met again, through several subsections or dotted keys, counts
// once, at its first place.
std::vector<std::string> TomlDoc::keys(const TomlPath& table) const {
  std::vector<std::string> out;
  const toml::node* node = node_at(table);
  if (!node || !node->is_table()) return out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& k) {
    if (seen.insert(k).second) out.push_back(k);
  };
  // Keys inside an inline value, `rest` being the part of the table's path below the value.
  auto from_inline = [&](auto&& self, std::string_view raw, size_t at, size_t rest) -> void {
    Scanner sc(raw, at);
    Scanner::Inline in;
    if (!sc.inline_table(&in)) return;
    TomlPath below(table.begin() + static_cast<ptrdiff_t>(rest), table.end());
    for (const auto& e : in.entries) {
      // For the table a.b and the line `a = { b.c = 1 }`, `below` is b and the entry's key b.c is
      // longer, so c is added. With `a = { b = { c = 1 } }` the next branch goes one level down
      // first.
      if (e.key.size() > below.size() && path_starts_with(e.key, below)) {
        add(e.key[below.size()]);
      } else if (e.key.size() <= below.size() && path_starts_with(below, e.key) &&
                 raw[e.value_begin] == '{') {
        self(self, raw, e.value_begin, rest + e.key.size());
      }
    }
  };
  auto ctx = contexts();
  for (size_t i = 0; i < stmts_.size(); ++i) {
    const Stmt& st = stmts_[i];
    if (st.kind != Stmt::Kind::keyval && !is_header(i)) continue;
    PathRef p = path_of(ctx, i);
    uint32_t aot = ctx[i].aot;
    // An array of tables named below the table still gives its first name: `[[a.b]]` gives b for
    // the table a.
    if (p.size() > table.size() && p.starts_with(table) && (aot == 0 || aot > table.size())) {
      add(p[table.size()]);
    } else if (st.kind == Stmt::Kind::keyval && aot == 0 && p.leads_to(table) &&
               raw(st)[st.value_begin] == '{') {
      from_inline(from_inline, raw(st), st.value_begin, p.size());
    }
  }
  return out;
}

// ---- editing ----

void TomlDoc::insert_block(size_t pos, const std::string& block) {
  auto stmts = scan(block, &texts_);
  if (!stmts || stmts->empty()) return;  // blocks are built from escaped parts; cannot happen
  if (pos > 0) {
    Stmt& before = stmts_[pos - 1];
    if (!before.eol_added && !raw(before).ends_with('\n')) {
      // The source's last line, without its own line break: one is written after it.
      if (before.orig >= 0) {
        // A flag is enough for a source line: it keeps its place in the source and still counts as
        // unedited.
        before.eol_added = true;
      } else {
        texts_[static_cast<size_t>(before.own)] += newline_;
      }
    }
  }
  stmts_.insert(stmts_.begin() + static_cast<ptrdiff_t>(pos),
                std::make_move_iterator(stmts->begin()), std::make_move_iterator(stmts->end()));
}

// Marks in `drop` every statement that defines the target or anything below it, with its comments.
// Entries inside inline values are cut at once, not marked, because their line stays. The tree is
// left to the caller.
void TomlDoc::mark_removal(const std::vector<Ctx>& ctx, const TomlPath& target,
                           std::vector<char>& drop) {
  // Entries inside inline values are cut out of the value text; ranges are collected first and
  // erased from the back so that earlier offsets stay valid.
  using Range = std::pair<size_t, size_t>;
  auto from_inline = [&](auto&& self, std::string_view raw, size_t at, size_t depth,
                         std::vector<Range>& cuts) -> void {
    Scanner sc(raw, at);
    Scanner::Inline in;
    if (!sc.inline_table(&in)) return;
    TomlPath below(target.begin() + static_cast<ptrdiff_t>(depth), target.end());
    std::vector<char> gone(in.entries.size(), 0);
    size_t count = 0;
    for (size_t k = 0; k < in.entries.size(); ++k) {
      const auto& e = in.entries[k];
      if (path_starts_with(e.key, below)) {
        gone[k] = 1;
        ++count;
      } else if (e.key.size() < below.size() && path_starts_with(below, e.key) &&
                 raw[e.value_begin] == '{') {
        self(self, raw, e.value_begin, depth + e.key.size(), cuts);
      }
    }
    if (count == 0) return;
    // When all entries go, everything between the braces goes: `{ a = 1 }` becomes `{}`.
    if (count == in.entries.size()) {
      cuts.emplace_back(in.open + 1, in.close);
      return;
    }
    for (size_t a = 0; a < in.entries.size();) {
      if (!gone[a]) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b + 1 < in.entries.size() && gone[b + 1]) ++b;
      // Cuts take one comma with them. From `{ a = 1, b = 2 }`, removing a cuts up to the next key
      // and leaves `{ b = 2 }`; removing b cuts from the end of the value before it and leaves `{
      // a = 1 }`. A run that reaches the end has an entry before it, since the case of all entries
      // was handled above.
      if (b + 1 < in.entries.size()) {
        cuts.emplace_back(in.entries[a].key_begin, in.entries[b + 1].key_begin);
      } else {
        cuts.emplace_back(in.entries[a - 1].value_end, in.entries[b].value_end);
      }
      a = b + 1;
    }
  };

  for (size_t i = 0; i < stmts_.size(); ++i) {
    Stmt& st = stmts_[i];
    uint32_t aot = ctx[i].aot;
    if (is_header(i)) {
      // A header under an array of tables that lies above the target is skipped: such a path would
      // need an element number.
      if (!PathRef{&st.key, nullptr}.starts_with(target) || (aot != 0 && aot < target.size())) {
        continue;
      }
      size_t from = comment_start(i);
      // One blank line above goes along with the section, since those behind its last key stay;
      // otherwise each removal would leave a double gap.
      if (from > 0 && stmts_[from - 1].kind == Stmt::Kind::blank) --from;
      std::fill(drop.begin() + static_cast<ptrdiff_t>(from),
                drop.begin() + static_cast<ptrdiff_t>(section_end(i)), 1);
      continue;
    }
    if (st.kind != Stmt::Kind::keyval) continue;
    PathRef p = path_of(ctx, i);
    if (p.starts_with(target) && (aot == 0 || aot >= target.size())) {
      std::fill(drop.begin() + static_cast<ptrdiff_t>(comment_start(i)),
                drop.begin() + static_cast<ptrdiff_t>(i + 1), 1);
    } else if (aot == 0 && p.size() < target.size() && p.leads_to(target) &&
               raw(st)[st.value_begin] == '{') {
      std::vector<Range> cuts;
      from_inline(from_inline, raw(st), st.value_begin, p.size(), cuts);
      // Returns to the loop before own_text(), so a value without the target stays an unedited
      // source line.
      if (cuts.empty()) continue;
      std::sort(cuts.begin(), cuts.end(), std::greater<>());
      std::string& text = own_text(st);
      for (const auto& [b, e] : cuts) {
        text.erase(b, e - b);
        // Every cut lies inside the value, so its start stays and only its end moves.
        st.value_end -= static_cast<uint32_t>(e - b);
      }
    }
  }
}

// Closes the gaps in place and says where `keep_pos` went. With statements 1 and 2 of 5 dropped, 3
// becomes 1. If the statement at keep_pos is dropped itself, the answer is the place of the next
// one kept.
size_t TomlDoc::compact(const std::vector<char>& drop, size_t keep_pos) {
  size_t out = 0;
  size_t new_pos = 0;
  for (size_t i = 0; i < stmts_.size(); ++i) {
    if (i == keep_pos) new_pos = out;
    if (drop[i]) {
      gone(std::move(stmts_[i]));
      continue;
    }
    if (out != i) stmts_[out] = std::move(stmts_[i]);
    ++out;
  }
  if (keep_pos >= stmts_.size()) new_pos = out;
  stmts_.resize(out);
  return new_pos;
}

bool TomlDoc::remove(const TomlPath& table, const std::string& key) {
  TomlPath target = table;
  target.push_back(key);
  // Nothing at that path: false, with text and tree as they were.
  if (!node_at(target)) return false;
  std::vector<char> drop(stmts_.size(), 0);
  mark_removal(contexts(), target, drop);
  // What was the start of the file leaves no blank line in front of what follows.
  size_t head = 0;
  while (head < drop.size() && drop[head]) ++head;
  if (head > 0 && head < drop.size() && stmts_[head].kind == Stmt::Kind::blank) drop[head] = 1;
  compact(drop, 0);
  if (toml::table* parent = table_at(table, false)) parent->erase(key);
  touch(target);
  // A table that lived only through the removed entry ([a.b] without [a]) is gone from the text
  // with it, so it goes from the tree too.
  TomlPath up = table;
  while (!up.empty()) {
    const toml::table* t = table_at(up, false);
    // Stops at the first table that still holds something or that the text still names, such as an
    // empty `[a]`; the tables above it are then in the text as well.
    if (!t || !t->empty() || mentions(up)) break;
    touch(up);
    std::string last = up.back();
    up.pop_back();
    if (toml::table* holder = table_at(up, false)) holder->erase(last);
  }
  return true;
}

bool TomlDoc::mentions(const TomlPath& path) const {
  // Whether the inline value at `at` holds the path below it.
  auto in_value = [](auto&& self, std::string_view raw, size_t at, const TomlPath& rest) -> bool {
    if (rest.empty()) return true;
    Scanner sc(raw, at);
    Scanner::Inline in;
    if (!sc.inline_table(&in)) return true;  // cannot tell: keep the table
    for (const auto& e : in.entries) {
      if (path_starts_with(e.key, rest)) return true;
      if (e.key.size() < rest.size() && path_starts_with(rest, e.key) &&
          raw[e.value_begin] == '{' &&
          self(self, raw, e.value_begin,
               TomlPath(rest.begin() + static_cast<ptrdiff_t>(e.key.size()), rest.end()))) {
        return true;
      }
    }
    return false;
  };
  auto ctx = contexts();
  for (size_t i = 0; i < stmts_.size(); ++i) {
    const Stmt& st = stmts_[i];
    if (st.kind != Stmt::Kind::keyval && !is_header(i)) continue;
    PathRef p = path_of(ctx, i);
    // Any header or key at or below the path counts, inside arrays of tables too. When in doubt
    // the table is kept.
    if (p.starts_with(path)) return true;
    if (st.kind == Stmt::Kind::keyval && p.leads_to(path) && raw(st)[st.value_begin] == '{' &&
        in_value(in_value, raw(st), st.value_begin,
                 TomlPath(path.begin() + static_cast<ptrdiff_t>(p.size()), path.end()))) {
      return true;
    }
  }
  return false;
}

// `value_text` and `node` must be the same value, one for the text and one for the tree; a
// difference shows up in checked_text().
void TomlDoc::set_top_level_raw(const std::string& key, const std::string& value_text,
                                const toml::node& node) {
  auto ctx = contexts();
  // An existing line has just its value replaced, so its key, its comment and its place stay.
  // Anything else under that name, such as a section or dotted keys, is removed whole and one new
  // line written instead.
  if (auto i = find_keyval(ctx, {key}); i && ctx[*i].header < 0) {
    Stmt& st = stmts_[*i];
    own_text(st).replace(st.value_begin, st.value_end - st.value_begin, value_text);
    st.value_end = static_cast<uint32_t>(st.value_begin + value_text.size());
  } else {
    remove({}, key);
    insert_block(top_level_insert_pos(), toml_key(key) + " = " + value_text + newline_);
  }
  tree_.insert_or_assign(key, node);
  touch({key});
}

void TomlDoc::set_top_level(const std::string& key, const TomlValue& value) {
  // An equal value leaves the line alone, so a number written as 0x10 is not turned into 16.
  if (value.same_as(tree_.get(key))) return;
  toml::table holder;
  value.put_into(holder, key);
  set_top_level_raw(key, value.toml(), *holder.get(key));
}

bool TomlDoc::copy_top_level(const TomlDoc& source, const std::string& key) {
  const toml::node* wanted = source.tree_.get(key);
  // The key follows the source document: missing there, it is removed here. The result says
  // whether anything changed.
  if (!wanted) return remove({}, key);
  const toml::node* have = tree_.get(key);
  if (have && same_node(*have, *wanted)) return false;
  std::string value_text;
  auto ctx = source.contexts();
  if (auto i = source.find_keyval(ctx, {key}); i && ctx[*i].header < 0) {
    const Stmt& st = source.stmts_[*i];
    // A value on a top-level line is copied as written, with the layout and comments inside it.
    // One that the source spreads over sections or dotted keys has no such text and is built by
    // inline_text().
    value_text = std::string(source.raw(st).substr(st.value_begin, st.value_end - st.value_begin));
  } else {
    value_text = inline_text(*wanted);
  }
  set_top_level_raw(key, value_text, *wanted);
  return true;
}

bool TomlDoc::inline_to_sections(const TomlPath& path) {
  if (path.empty() || kind(path) != TomlKind::inline_table) return false;
  auto ctx = contexts();
  auto found = find_keyval(ctx, path);
  if (!found) return false;  // the inline table sits inside another value
  size_t i = *found;
  const Stmt& st = stmts_[i];
  const std::string_view text = raw(st);
  Scanner sc(text, st.value_begin);
  Scanner::Inline in;
  if (!sc.inline_table(&in)) return false;

  // Key and value are copied as written; only the space around the equals sign is made even.
  auto entry_line = [&](std::string_view raw, const Scanner::Entry& e) {
    std::string line(raw.substr(e.key_begin, e.key_end - e.key_begin));
    line += " = ";
    line += raw.substr(e.value_begin, e.value_end - e.value_begin);
    return line + newline_;
  };
  // A comment behind the closing brace moves to the first header line; mere white space is
  // dropped.
  std::string trailing = line_without_break(text.substr(st.value_end));
  if (trailing.find('#') == std::string::npos) trailing.clear();
  std::string own_lines;
  std::vector<std::pair<std::string, std::string>> subs;  // header, lines
  for (const auto& e : in.entries) {
    // Goes one level down: an inline table under a one-part key gets its own header, while deeper
    // ones stay inline on their lines.
    if (e.key.size() == 1 && text[e.value_begin] == '{') {
      Scanner inner(text, e.value_begin);
      Scanner::Inline sub;
      if (!inner.inline_table(&sub)) return false;
      std::string lines;
      for (const auto& se : sub.entries) lines += entry_line(text, se);
      TomlPath sub_path = path;
      sub_path.push_back(e.key[0]);
      subs.emplace_back(header_text(sub_path), std::move(lines));
    } else {
      own_lines += entry_line(text, e);
    }
  }
  // Own keys must come before the subsections. `m = { x = 1, s = { y = 2 } }` becomes `[m]` with
  // `x = 1`, then `[m.s]` with `y = 2`. Without own keys `[m]` is left out, unless nothing else
  // would be written.
  if (!own_lines.empty() || subs.empty()) subs.insert(subs.begin(), {header_text(path), own_lines});

  std::string block;
  size_t from = comment_start(i);
  // The comments above the old line are copied before compact() drops them, so they end up above
  // the first new header.
  for (size_t k = from; k < i; ++k) append_raw(block, stmts_[k]);
  for (size_t k = 0; k < subs.size(); ++k) {
    if (k) block += newline_;
    block += subs[k].first + (k == 0 ? trailing : std::string()) + newline_ + subs[k].second;
  }

  int header = ctx[i].header;
  std::vector<char> drop(stmts_.size(), 0);
  std::fill(drop.begin() + static_cast<ptrdiff_t>(from),
            drop.begin() + static_cast<ptrdiff_t>(i + 1), 1);
  compact(drop, 0);
  // The header stands above every dropped line, so its index survived compact(). The new sections
  // go behind the remaining keys of the old one, because a key after them would fall into the last
  // of them.
  size_t pos = header >= 0 ? section_end(static_cast<size_t>(header)) : top_level_insert_pos();
  if (pos > 0) block = newline_ + block;
  insert_block(pos, block);
  if (toml::table* t = table_at(path, false)) t->is_inline(false);
  touch(path);
  return true;
}

// Takes the line `[path]` away if it adds nothing: the table has no keys under that line and
// consists of tables alone, which make it by their own headers. The tree stays as it is. Comments
// around the header stay in the text.
bool TomlDoc::drop_bare_header(const TomlPath& path) {
  const toml::node* node = node_at(path);
  if (!node || !node->is_table() || node->as_table()->empty()) return false;
  for (const auto& [k, v] : *node->as_table()) {
    if (!v.is_table()) return false;
  }
  auto ctx = contexts();
  auto h = find_header(ctx, path);
  if (!h) return false;
  for (size_t j = *h + 1; j < stmts_.size() && !is_header(j); ++j) {
    if (stmts_[j].kind == Stmt::Kind::keyval) return false;
  }
  // A header between two blank lines leaves one of them, not both; at the start of the file,
  // neither.
  size_t i = *h;
  bool blank_before = i == 0 || stmts_[i - 1].kind == Stmt::Kind::blank;
  bool blank_after = i + 1 < stmts_.size() && stmts_[i + 1].kind == Stmt::Kind::blank;
  size_t count = blank_before && blank_after ? 2 : 1;
  for (size_t k = i; k < i + count; ++k) gone(std::move(stmts_[k]));
  stmts_.erase(stmts_.begin() + static_cast<ptrdiff_t>(i),
               stmts_.begin() + static_cast<ptrdiff_t>(i + count));
  return true;
}

// Whether `[parent.name]` could be written. A header cannot extend an inline table, so one
// anywhere on the path says no; a missing part says yes, since the header creates it.
bool TomlDoc::holds_tables(const TomlPath& parent) const {
  const toml::node* node = &tree_;
  for (const auto& part : parent) {
    const auto* table = node->as_table();
    if (!table || table->is_inline()) return false;
    node = table->get(part);
    if (!node) return true;
  }
  return node->is_table() && !node->as_table()->is_inline();
}

bool TomlDoc::place_table(const TomlPath& parent, const std::string& name,
                          const TomlEntries& entries, bool in_place) {
  if (!holds_tables(parent)) return false;
  TomlPath target = parent;
  target.push_back(name);
  std::string block = header_text(target) + newline_;
  for (const auto& [k, v] : entries) block += toml_key(k) + " = " + v.toml() + newline_;

  std::optional<size_t> pos;
  bool gap = false;
  if (node_at(target)) {
    auto ctx = contexts();
    std::optional<size_t> h = in_place ? find_header(ctx, target) : std::nullopt;
    size_t anchor = stmts_.size();
    if (h) {
      // The same start as the range mark_removal() drops, the comments and one blank line above
      // included, so the anchor marks where the old section began. `gap` later puts that blank
      // line back; the old comments go with the old table.
      anchor = comment_start(*h);
      if (anchor > 0 && stmts_[anchor - 1].kind == Stmt::Kind::blank) {
        --anchor;
        gap = true;
      }
    }
    std::vector<char> drop(stmts_.size(), 0);
    mark_removal(ctx, target, drop);
    size_t moved = compact(drop, anchor);
    if (h) pos = moved;
    if (toml::table* t = table_at(parent, false)) t->erase(name);
  }
  if (!pos) {
    // After the last section (or dotted key) of the parent; a new parent goes to the end.
    auto ctx = contexts();
    std::optional<size_t> last;
    for (size_t i = 0; i < stmts_.size() && !parent.empty(); ++i) {
      const Stmt& st = stmts_[i];
      if (st.kind != Stmt::Kind::keyval && !is_header(i)) continue;
      PathRef p = path_of(ctx, i);
      uint32_t aot = ctx[i].aot;
      // The header `[parent]` itself counts, so an empty parent still draws the new table to it.
      bool own_header = st.kind == Stmt::Kind::table && p.size() == parent.size();
      if (p.starts_with(parent) && (p.size() > parent.size() || own_header) &&
          (aot == 0 || aot > parent.size())) {
        last = i;
      }
    }
    if (!last) {
      pos = stmts_.size();
    } else if (ctx[*last].header >= 0) {
      pos = section_end(static_cast<size_t>(ctx[*last].header));
    } else {
      // The parent exists only through dotted keys at the top, so the table goes behind the last
      // top-level key and does not capture any.
      pos = top_level_insert_pos();
    }
    gap = *pos > 0;
  }
  if (gap) block = newline_ + block;
  insert_block(*pos, block);
  toml::table sub;
  for (const auto& [k, v] : entries) v.put_into(sub, k);
  // Parents that the new header implies are created in the tree as well, as parsing the text would
  // do.
  if (toml::table* t = table_at(parent, true)) t->insert_or_assign(name, std::move(sub));
  touch(target);
  return true;
}

// A table already there under that name is removed first, and the new one goes behind the parent's
// last section.
bool TomlDoc::append_table(const TomlPath& parent, const std::string& name,
                           const TomlEntries& entries) {
  return place_table(parent, name, entries, false);
}

// Keeps the place of the old table if it had a header of its own; in any other form it is replaced
// as append_table() would do it.
bool TomlDoc::put_table(const TomlPath& parent, const std::string& name,
                        const TomlEntries& entries) {
  return place_table(parent, name, entries, true);
}

}  // namespace dure
