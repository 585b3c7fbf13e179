/*
 * Reads YAML text into YamlValue trees and writes them back, using yaml-cpp for the syntax.
 * parse_yaml feeds parse events to YamlBuilder, which keeps the open containers on a stack and
 * passes each finished node through complete(). Scalars keep their text, and type() works out what
 * it means when asked. Equality and duplicate checks share scalar_id, so both agree on which
 * scalars are the same. emit_yaml writes the tree, puts the scalars that need escapes in place of
 * their placeholders, and accepts the text only if parsing it gives the value back.
 */
#include "clients/formats/yaml_doc.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/utf8.h"

namespace dure {

namespace {

// What "!!" stands for in a tag: "!!int" arrives as this prefix followed by "int".
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text fails, so a lone sign is not an integer once core_int has removed it.
bool all_of(std::string_view text, bool (*test)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// The YAML 1.2 core schema, which both our reader and the clients' readers agree on for the values
// the helper writes (integers, booleans, null).
bool core_null(std::string_view t) { return one_of(t, {"", "~", "null", "Null", "NULL"}); }
bool core_bool(std::string_view t) {
  return one_of(t, {"true", "True", "TRUE", "false", "False", "FALSE"});
}
// Octal and hex take no sign: "0x1F" is an integer, but "-0x1F" loses its sign and then fails on
// the "x".
bool core_int(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && t[1] == 'o') return all_of(t.substr(2), is_octal);
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') return all_of(t.substr(2), is_hex);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return all_of(t, is_digit);
}
// Only the infinities take a sign; "-.nan" is a string.
bool core_special_float(std::string_view t) {
  if (one_of(t, {".nan", ".NaN", ".NAN"})) return true;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return one_of(t, {".inf", ".Inf", ".INF"});
}
bool core_float(std::string_view t) {
  if (core_special_float(t)) return true;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  std::size_t i = 0;
  // Counts digits on both sides of the dot, so ".5" and "5." pass and "." alone does not.
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const std::size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    // An exponent needs digits of its own: "1e" is a string.
    if (i == start) return false;
  }
  return i == t.size();
}

// The order matters: core_float also accepts bare digits, so "12" has to be tried as an integer
// first.
YamlValue::Type resolve_plain(std::string_view t) {
  if (core_null(t)) return YamlValue::Type::Null;
  if (core_bool(t)) return YamlValue::Type::Bool;
  if (core_int(t)) return YamlValue::Type::Int;
  if (core_float(t)) return YamlValue::Type::Float;
  return YamlValue::Type::String;
}

std::optional<int64_t> parse_int(std::string_view t) {
  bool negative = false;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'x')) {
    base = t[1] == 'o' ? 8 : 16;
    t.remove_prefix(2);
  } else if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // Read unsigned, because the magnitude of INT64_MIN is one more than INT64_MAX and would not fit
  // a signed number.
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (!negative && magnitude > kMax) return std::nullopt;
  if (negative && magnitude > kMax + 1) return std::nullopt;
  // INT64_MIN is answered directly, since negating its magnitude as an int64_t would overflow.
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// A text that names the number whatever way it was written, so that equal numbers compare equal.
std::string canonical_int(std::string_view t) {
  // "0x1F", "+31" and "31" all become "31".
  if (const auto n = parse_int(t)) return std::to_string(*n);
  std::string out(t);  // beyond 64 bits: compare the digits as written
  // Lower case makes hex digits equal in either case.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string canonical_float(std::string_view t) {
  if (core_special_float(t)) {
    // ".inf" contains an "n" too, so a NaN is a text with an "n" and no "i".
    if (t.find_first_of("nN") != std::string_view::npos && t.find_first_of("iI") == t.npos) {
      return "nan";
    }
    return t[0] == '-' ? "-inf" : "inf";
  }
  // std::from_chars does not accept a leading plus sign.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), number);
  // A number outside the range of double, such as 1e999, gives an error here and is compared by
  // its text.
  if (error != std::errc() || end != t.data() + t.size()) return std::string(t);
  std::array<char, 64> buffer{};
  // The shortest form that reads back as the same double: "1.50" and "15e-1" both give "1.5".
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  return std::string(buffer.data(), written.ptr);
}

// One text per distinct scalar value (tag, type and value); the key of duplicate checks and of
// lookups by key. Containers have none.
std::optional<std::string> scalar_id(const YamlValue& v) {
  // The letter after the separator keeps types apart: integer 1 ends in "i1", float 1.0 in "f1"
  // and string "1" in "s1". The tag is part of the id, so "!!int 1" and a plain 1 differ.
  const auto type = v.type();
  std::string id = v.tag();
  id += '\x1f';
  switch (type) {
    case YamlValue::Type::Null:
      return id + 'n';
    case YamlValue::Type::Bool:
      return id + (v.as_bool().value_or(false) ? "b1" : "b0");
    case YamlValue::Type::Int:
      return id + 'i' + canonical_int(v.text());
    case YamlValue::Type::Float:
      return id + 'f' + canonical_float(v.text());
    case YamlValue::Type::String:
      return id + 's' + v.text();
    case YamlValue::Type::Container:
      break;
  }
  return std::nullopt;
}

// Looks a key up in the index if there is one and the key is a scalar, otherwise by comparing
// entry after entry. The index must have been built from the same entries, since it holds
// positions in them.
const YamlEntry* find_entry(const std::vector<YamlEntry>& entries, const YamlValue& key,
                            const std::unordered_map<std::string, std::size_t>* index) {
  if (index) {
    if (const auto id = scalar_id(key)) {
      const auto it = index->find(*id);
      // A miss is final: each scalar key has an id, so a scan would find nothing more.
      return it == index->end() ? nullptr : &entries[it->second];
    }
  }
  for (const auto& entry : entries) {
    if (yaml_equal(entry.key, key)) return &entry;
  }
  return nullptr;
}

std::string short_for_message(const std::string& text) {
  constexpr std::size_t kLimit = 60;
  if (text.size() <= kLimit) return text;
  // Steps back to the start of a character so that none is cut in half. A three-byte character
  // starting at byte 59 is dropped whole and the cut falls at 59.
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// Throws the library's own exception type, so parse_yaml reports our refusals and yaml-cpp's
// errors through the same handler, with their position.
[[noreturn]] void refuse(const YAML::Mark& mark, const std::string& message) {
  throw YAML::ParserException(mark, message);
}

std::string too_deep() { return "nested deeper than " + std::to_string(kYamlMaxDepth) + " levels"; }

}  // namespace

// ---- the value ----

YamlValue YamlValue::string(std::string text) {
  YamlValue v;
  v.kind_ = Kind::Scalar;
  // Makes type() answer String whatever the text looks like: string("true") is a string, while
  // plain("true") is a boolean.
  v.quoted_ = true;
  v.text_ = std::move(text);
  return v;
}

YamlValue YamlValue::integer(int64_t number) { return plain(std::to_string(number)); }

YamlValue YamlValue::boolean(bool flag) { return plain(flag ? "true" : "false"); }

// Takes the text as a plain scalar in a file would be taken, so its type follows from its
// spelling. Text meant as a string belongs in string() instead.
YamlValue YamlValue::plain(std::string text) {
  YamlValue v;
  v.kind_ = Kind::Scalar;
  v.text_ = std::move(text);
  return v;
}

YamlValue YamlValue::sequence() {
  YamlValue v;
  v.kind_ = Kind::Sequence;
  return v;
}

YamlValue YamlValue::mapping() {
  YamlValue v;
  v.kind_ = Kind::Mapping;
  return v;
}

// Without a tag, quoting decides first and the spelling second. With a tag, quoting no longer
// counts: a core tag gives its type only if the text fits it, so "!!int abc" is a string, and a
// tag outside the core schema always gives a string.
YamlValue::Type YamlValue::type() const {
  if (kind_ == Kind::Null) return Type::Null;
  if (kind_ != Kind::Scalar) return Type::Container;
  if (tag_.empty()) return quoted_ ? Type::String : resolve_plain(text_);
  if (tag_.compare(0, kCoreTag.size(), kCoreTag) != 0) return Type::String;
  const std::string_view name = std::string_view(tag_).substr(kCoreTag.size());
  if (name == "null" && core_null(text_)) return Type::Null;
  if (name == "bool" && core_bool(text_)) return Type::Bool;
  if (name == "int" && core_int(text_)) return Type::Int;
  // core_int is asked as well because core_float does not take the octal and hex spellings.
  if (name == "float" && (core_float(text_) || core_int(text_))) return Type::Float;
  return Type::String;
}

const std::string* YamlValue::as_string() const {
  return type() == Type::String ? &text_ : nullptr;
}

std::optional<int64_t> YamlValue::as_int() const {
  if (type() != Type::Int) return std::nullopt;
  // Still empty for an integer beyond 64 bits, so Type::Int does not promise a number here.
  return parse_int(text_);
}

std::optional<bool> YamlValue::as_bool() const {
  if (type() != Type::Bool) return std::nullopt;
  // type() has already matched one of the six boolean words, so the text is not empty and its
  // first letter decides.
  return text_[0] == 't' || text_[0] == 'T';
}

void YamlValue::push_back(YamlValue value) {
  // A value of another kind becomes an empty sequence first, and what it held is lost.
  if (kind_ != Kind::Sequence) *this = sequence();
  items_.push_back(std::move(value));
}

// Matches only keys whose type is String: find("1") passes over a plain key 1 but finds a quoted
// "1". The pointer goes into entries_ and may dangle once an entry is added or removed.
YamlValue* YamlValue::find(std::string_view key) {
  for (auto& entry : entries_) {
    const std::string* text = entry.key.as_string();
    if (text && *text == key) return &entry.value;
  }
  return nullptr;
}

const YamlValue* YamlValue::find(std::string_view key) const {
  return const_cast<YamlValue*>(this)->find(key);
}

// Replaces the value of an existing key in its place, or appends a new entry at the end. A value
// that is not a mapping is replaced by an empty one first. The reference returned points into
// entries_, so use it before adding another key, which may move the entries.
YamlValue& YamlValue::set(std::string_view key, YamlValue value) {
  if (kind_ != Kind::Mapping) *this = mapping();
  if (YamlValue* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(YamlEntry{string(std::string(key)), std::move(value)});
  return entries_.back().value;
}

// Fills the gap with the last entry, which changes the order: removing b from a, b, c, d leaves a,
// d, c. That counts as a difference under KeyOrder::Significant; remove_if keeps the order.
bool YamlValue::swap_remove(std::string_view key) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string* text = entries_[i].key.as_string();
    if (text && *text == key) {
      // The last entry is not moved onto itself.
      if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
      entries_.pop_back();
      return true;
    }
  }
  return false;
}

std::size_t YamlValue::remove_if(const std::function<bool(const std::string& key)>& test) {
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const YamlEntry& entry) {
    // Keys that are not strings are never shown to the test and stay in the mapping.
    const std::string* text = entry.key.as_string();
    return text && test(*text);
  });
  return before - entries_.size();
}

std::size_t YamlValue::size() const {
  if (kind_ == Kind::Sequence) return items_.size();
  if (kind_ == Kind::Mapping) return entries_.size();
  return 0;
}

// ---- equality ----

bool yaml_equal(const YamlValue& a, const YamlValue& b, KeyOrder order) {
  if (a.tag() != b.tag()) return false;
  const bool a_container = a.is_sequence() || a.is_mapping();
  const bool b_container = b.is_sequence() || b.is_mapping();
  // Kinds are not compared for scalars, because one meaning can have two kinds: a Null value and
  // the plain scalar "~" are both null and share an id.
  if (!a_container && !b_container) return scalar_id(a) == scalar_id(b);
  if (a.kind() != b.kind() || a.size() != b.size()) return false;
  if (a.is_sequence()) {
    for (std::size_t i = 0; i < a.items().size(); ++i) {
      if (!yaml_equal(a.items()[i], b.items()[i], order)) return false;
    }
    return true;
  }
  const auto& mine = a.entries();
  const auto& theirs = b.entries();
  // Keys must match position by position here, which is how a written text is checked against its
  // value.
  if (order == KeyOrder::Significant) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (!yaml_equal(mine[i].key, theirs[i].key, order) ||
          !yaml_equal(mine[i].value, theirs[i].value, order)) {
        return false;
      }
    }
    return true;
  }
  // Large mappings get an index by scalar key so the comparison stays linear.
  std::unordered_map<std::string, std::size_t> index;
  const bool indexed = theirs.size() > 8;
  if (indexed) {
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      // Container keys have no id and stay out of the index; find_entry scans for those.
      if (const auto id = scalar_id(theirs[i].key)) index.emplace(*id, i);
    }
  }
  // One direction is enough: both sides have the same size, and the reader lets no key occur twice
  // in a mapping.
  for (const auto& entry : mine) {
    const YamlEntry* match = find_entry(theirs, entry.key, indexed ? &index : nullptr);
    if (!match || !yaml_equal(entry.value, match->value, order)) return false;
  }
  return true;
}

// ---- reading ----

// Builds our value tree from yaml-cpp's parse events, refusing what the reader must not accept.
class YamlBuilder : public YAML::EventHandler {
 public:
  // yaml-cpp counts positions after a byte-order mark.
  explicit YamlBuilder(std::string_view text)
      : source(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text) {}

  // Stays null until the outermost node completes.
  YamlValue root;
  // A view, not a copy: the text must outlive the builder, because check_closed looks at it during
  // parsing.
  std::string_view source;  // the text being read

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    complete(YamlValue(), anchor, mark);
  }

  // Puts a full copy of the anchored value in place of the alias. An anchor is stored only when
  // its node is complete, so an alias inside the node it names finds nothing and is refused.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) refuse(mark, "unknown alias");
    // Counted before the copy is made, so an expansion over the limit is refused without building
    // it.
    expanded_ += it->second.nodes;
    if (expanded_ > kYamlMaxAliasNodes) {
      refuse(mark, "aliases expand to more than " + std::to_string(kYamlMaxAliasNodes) + " nodes");
    }
    // The copy sits below the containers still open: a value of height 3 inside two of them
    // reaches level 5.
    if (stack_.size() + it->second.height > kYamlMaxDepth) refuse(mark, too_deep());
    // Passes anchor 0, so the copy is not stored as an anchor again.
    complete(YamlValue(it->second.value), 0, mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    check_closed(mark);
    YamlValue v = YamlValue::plain(value);
    if (tag == "!") {
      v.quoted_ = true;  // quoted or block scalar: a string whatever it looks like
    } else if (tag != "?") {
      // "?" marks a plain scalar without a tag; its tag_ stays empty so that type() goes by the
      // text.
      v.tag_ = tag;
    }
    complete(std::move(v), anchor, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlValue::sequence(), tag, anchor, mark);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlValue::mapping(), tag, anchor, mark);
  }
  void OnMapEnd() override { close(); }

 private:
  // A container whose end has not been read yet. In a mapping, has_key tells whether the next
  // finished node is a key or the value for the key that is waiting.
  struct Frame {
    YamlValue value;
    YAML::anchor_t anchor = 0;
    YAML::Mark mark;
    bool has_key = false;
    YamlValue key;
    // The scalar_id of each scalar key so far, so a duplicate is found without scanning the
    // entries.
    std::unordered_set<std::string> key_ids;
  };
  // Node count and height are measured once, when the anchor is stored, so that OnAlias can check
  // its limits without walking the value.
  struct Anchored {
    YamlValue value;
    std::size_t nodes = 0;
    std::size_t height = 0;
  };

  // yaml-cpp reads a quoted scalar that is never closed as running to the end of the text (and
  // so swallows the keys after it); YAML readers refuse such a text, and so do we.
  void check_closed(const YAML::Mark& mark) const {
    // A mark without a position gives nothing to look at.
    if (mark.pos < 0) return;
    auto i = static_cast<std::size_t>(mark.pos);
    auto blank = [&](std::size_t k) {
      return k < source.size() &&
             std::string_view(" \t\r\n").find(source[k]) != std::string_view::npos;
    };
    // Node properties (a tag, an anchor) before the scalar itself.
    while (i < source.size() && (source[i] == '!' || source[i] == '&')) {
      while (i < source.size() && !blank(i)) ++i;
      while (blank(i)) ++i;
    }
    // Plain and block scalars have no closing quote to look for.
    if (i >= source.size() || (source[i] != '"' && source[i] != '\'')) return;
    const char quote = source[i];
    for (++i; i < source.size(); ++i) {
      if (quote == '"' && source[i] == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (source[i] == quote) {
        if (quote == '\'' && i + 1 < source.size() && source[i + 1] == '\'') {
          ++i;  // '' stands for one quote
        } else {
          return;
        }
      }
    }
    // Reached only when the text ran out before a closing quote.
    refuse(mark, "a quoted string is not closed");
  }

  void open(YamlValue value, const std::string& tag, YAML::anchor_t anchor,
            const YAML::Mark& mark) {
    // Checked before the push, so the stack never holds more than kYamlMaxDepth frames.
    if (stack_.size() >= kYamlMaxDepth) refuse(mark, too_deep());
    if (tag != "?" && tag != "!") value.tag_ = tag;
    stack_.push_back(Frame{std::move(value), anchor, mark, false, YamlValue(), {}});
  }

  void close() {
    // The frame leaves the stack before complete() runs, because complete() takes the top of the
    // stack as the parent.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    complete(std::move(frame.value), frame.anchor, frame.mark);
  }

  // Counts the nodes of a value and answers its height.
  static std::size_t measure(const YamlValue& v, std::size_t& nodes) {
    // Adds to the caller's count, so the caller starts it at zero. Keys count like values. For [1,
    // [2]] this gives four nodes and a height of 3, a scalar having height 1.
    ++nodes;
    std::size_t height = 0;
    for (const auto& item : v.items()) height = std::max(height, measure(item, nodes));
    for (const auto& entry : v.entries()) {
      height = std::max(height, measure(entry.key, nodes));
      height = std::max(height, measure(entry.value, nodes));
    }
    return height + 1;
  }

  // Each finished node passes through here, scalar or container. It is first copied if it has an
  // anchor, then moved to its place: the root, the next item of a sequence, or the key or value of
  // a mapping.
  void complete(YamlValue value, YAML::anchor_t anchor, const YAML::Mark& mark) {
    // Anchor 0 means the node has none.
    if (anchor != 0) {
      Anchored stored{value, 0, 0};
      // Nested anchors count their common nodes again: &a [&b [&c x]] adds 1 for c, 2 for b and 3
      // for a, six in all.
      stored.height = measure(stored.value, stored.nodes);
      // Copies kept for anchors count against the same budget as the copies aliases make.
      expanded_ += stored.nodes;
      if (expanded_ > kYamlMaxAliasNodes) {
        refuse(mark, "anchors and aliases hold more than " + std::to_string(kYamlMaxAliasNodes) +
                         " nodes");
      }
      anchors_[anchor] = std::move(stored);
    }
    if (stack_.empty()) {
      root = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    if (parent.value.is_sequence()) {
      parent.value.items_.push_back(std::move(value));
    } else if (!parent.has_key) {
      // Must come before the move below, which empties the key. Checking here also puts the error
      // at the repeated key rather than at its value.
      check_new_key(parent, value, mark);
      parent.key = std::move(value);
      parent.has_key = true;
    } else {
      parent.value.entries_.push_back(YamlEntry{std::move(parent.key), std::move(value)});
      // The old key was moved from, so the frame gets a fresh one for the next pair.
      parent.key = YamlValue();
      parent.has_key = false;
    }
  }

  // Keys are compared by meaning: 1 and 0x1 are duplicates, while 1 and "1" may stand side by
  // side.
  static void check_new_key(Frame& map, const YamlValue& key, const YAML::Mark& mark) {
    bool duplicate = false;
    if (const auto id = scalar_id(key)) {
      duplicate = !map.key_ids.insert(*id).second;
    } else {
      // A container key has no id and is compared with each earlier entry.
      for (const auto& entry : map.value.entries_) duplicate |= yaml_equal(entry.key, key);
    }
    if (duplicate) {
      // A container key has no short text to show, so the message leaves it out.
      const std::string shown = key.is_scalar() ? "\"" + short_for_message(key.text()) + "\"" : "";
      refuse(mark, "duplicate key " + shown);
    }
  }

  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  // Nodes copied for anchors and aliases over the whole document. It only grows, so many small
  // aliases reach the limit as surely as one large one.
  std::size_t expanded_ = 0;
};

namespace {

// Stops at the start of a second document without reading it.
class SecondDocument : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    refuse(mark, "more than one document (only one is allowed)");
  }
  // The remaining handlers exist to satisfy the interface; the exception from OnDocumentStart
  // comes before any node event.
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

std::string describe(const YAML::Mark& mark, const std::string& msg) {
  // An error without a position is reported by its message alone.
  if (mark.is_null()) return msg;
  // Marks count from zero, people from one.
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ": " + msg;
}

}  // namespace

Result<YamlValue> parse_yaml(std::string_view text) {
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    YamlBuilder builder(text);
    // Text without a document, such as an empty file, reads as null and is not an error.
    if (!parser.HandleNextDocument(builder)) return YamlValue();
    SecondDocument second;
    // Does nothing when the text ends after the first document, and throws when another one
    // starts.
    parser.HandleNextDocument(second);
    return std::move(builder.root);
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp's own words for it are "bad file".
    return Result<YamlValue>::fail(describe(e.mark, too_deep()));
  } catch (const YAML::Exception& e) {
    // Has to come after the DeepRecursion handler, since that type derives from this one and would
    // be caught here first.
    return Result<YamlValue>::fail(describe(e.mark, e.msg));
  } catch (const std::exception& e) {
    return Result<YamlValue>::fail(e.what());
  }
}

// ---- writing ----

namespace {

// Asked only about the first character of a string, where these could be taken for syntax.
bool is_yaml_indicator(char c) {
  return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos;
}

// Characters yaml-cpp would write raw inside double quotes although YAML readers do not take them
// raw (DEL, the Unicode line and paragraph separators, non-characters), and bytes that are not
// UTF-8.
bool needs_escapes(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = next_code_point(text, pos);
    // Text that is not UTF-8 goes the same way as text needing escapes: double_quoted gives
    // nothing for it and the write then fails.
    if (!c) return true;
    if (*c == 0x7F || *c == 0x2028 || *c == 0x2029 || *c == 0xFFFE || *c == 0xFFFF) return true;
  }
  return false;
}

// Folds only `text`; the caller passes `lower` in lower case already.
bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

void write_tag(YAML::Emitter& out, const std::string& tag) {
  if (tag.empty()) return;
  // The core prefix is shortened to "!!", as in "!!int", and a local tag keeps its single "!". A
  // tag with nothing after its prefix falls through to the verbatim form.
  if (tag.compare(0, kCoreTag.size(), kCoreTag) == 0 && tag.size() > kCoreTag.size()) {
    out << YAML::SecondaryTag(tag.substr(kCoreTag.size()));
  } else if (tag[0] == '!' && tag.size() > 1) {
    out << YAML::LocalTag(tag.substr(1));
  } else {
    out << YAML::VerbatimTag(tag);
  }
}

// The hex digits of a code point, lower case, at least `width` of them.
std::string hex_digits(char32_t c, std::size_t width) {
  std::array<char, 8> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<uint32_t>(c), 16);
  std::string digits(buffer.data(), written.ptr);
  // For example, 7 with a width of 2 becomes "07".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The text as a double-quoted scalar that escapes only what a YAML reader does not take raw:
// control characters, DEL, C1 controls, the byte-order mark, the line and paragraph separators
// and the non-characters U+FFFE and U+FFFF. Everything else, Chinese included, stays UTF-8.
// Nothing when the text is not UTF-8 (YAML cannot hold it).
std::optional<std::string> double_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = next_code_point(text, pos);
    if (!c) return std::nullopt;
    // Each `continue` goes on with the while loop, so only characters without a short escape get
    // past the switch.
    switch (*c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
      out += "\\x" + hex_digits(*c, 2);
    } else if (*c == 0xFEFF || *c == 0x2028 || *c == 0x2029 || *c == 0xFFFE || *c == 0xFFFF) {
      // Four digits are enough, as the characters listed here are all below U+10000.
      out += "\\u" + hex_digits(*c, 4);
    } else {
      // Copies the original bytes of the character instead of encoding it again.
      out.append(text.substr(start, pos - start));
    }
  }
  return out + "\"";
}

// Scalars that need escapes are written by us: yaml-cpp would escape every non-ASCII character
// of them too. Its emitter writes a plain placeholder, which is replaced afterwards; the prefix
// occurs in no text or tag of the value, so every occurrence in the output is a placeholder.
struct EscapedScalars {
  std::string prefix;
  // The position here is the number in the placeholder. An empty entry stands for text that is not
  // UTF-8 and makes put_escaped fail.
  std::vector<std::optional<std::string>> quoted;

  std::string add(std::string_view text) {
    quoted.push_back(double_quoted(text));
    // The first one is the prefix followed by "0z". The "z" marks where the number ends.
    return prefix + std::to_string(quoted.size() - 1) + "z";
  }
};

// Looks through tags and keys as well as values, since a match in any of them would be taken for a
// placeholder in the output.
bool mentions(const YamlValue& v, std::string_view word) {
  if (v.text().find(word) != std::string::npos || v.tag().find(word) != std::string::npos)
    return true;
  for (const auto& item : v.items())
    if (mentions(item, word)) return true;
  for (const auto& entry : v.entries())
    if (mentions(entry.key, word) || mentions(entry.value, word)) return true;
  return false;
}

// The emitted text with each placeholder replaced by its quoted scalar; nothing when one of them
// is not UTF-8.
std::optional<std::string> put_escaped(std::string_view text, const EscapedScalars& escaped) {
  if (escaped.quoted.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  // Searches the emitted text and not the result, so the content of a scalar already put in is
  // never searched for placeholders.
  for (auto at = text.find(escaped.prefix); at != std::string_view::npos;
       at = text.find(escaped.prefix, from)) {
    out.append(text.substr(from, at - from));
    std::size_t index = 0;
    const char* digits = text.data() + at + escaped.prefix.size();
    const auto [end, error] = std::from_chars(digits, text.data() + text.size(), index);
    // The number must name a stored scalar and be followed by its "z"; otherwise the whole text is
    // given up.
    if (error != std::errc() || index >= escaped.quoted.size() ||
        end == text.data() + text.size() || *end != 'z')
      return std::nullopt;
    if (!escaped.quoted[index]) return std::nullopt;
    out += *escaped.quoted[index];
    // Goes on after the "z": in "a: bvesc0z" the prefix is at 3, the digit at 8, and the search
    // resumes at 10.
    from = static_cast<std::size_t>(end + 1 - text.data());
  }
  out.append(text.substr(from));
  return out;
}

void write_value(YAML::Emitter& out, const YamlValue& v, EscapedScalars& escaped) {
  // The tag goes first because the emitter attaches it to the node that follows.
  write_tag(out, v.tag());
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      out << YAML::Null;
      return;
    case YamlValue::Kind::Scalar:
      if (needs_escapes(v.text())) {
        // Never plain (no number, boolean or null has such characters), so quoting keeps the type.
        out << YAML::Auto << escaped.add(v.text());
      } else if (!v.quoted() && v.tag().empty()) {
        // Written as it was read: a plain scalar means to its own reader what it meant before.
        const bool marker = v.text().starts_with("---") || v.text().starts_with("...");
        if (v.text().empty()) {
          // An empty plain scalar means null, so it is written as an explicit null.
          out << YAML::Null;
        } else if (marker && v.type() == YamlValue::Type::String) {
          out << YAML::DoubleQuoted << v.text();  // plain, it could end the document
        } else {
          // No quotes are forced here, unlike for strings below: a plain true in quotes would come
          // back as a string.
          out << YAML::Auto << v.text();
        }
      } else if (yaml_string_needs_quotes(v.text())) {
        // Reached by quoted and tagged scalars. A string such as "yes" or "12" needs the quotes to
        // stay a string for its readers.
        out << YAML::DoubleQuoted << v.text();
      } else {
        out << YAML::Auto << v.text();
      }
      return;
    case YamlValue::Kind::Sequence:
      if (v.items().empty()) {
        // Block style has no way to write an empty sequence, so it becomes []; an empty mapping
        // becomes {} in the same way.
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const auto& item : v.items()) write_value(out, item, escaped);
      out << YAML::EndSeq;
      return;
    case YamlValue::Kind::Mapping:
      if (v.entries().empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::BeginMap;
      for (const auto& entry : v.entries()) {
        out << YAML::Key;
        write_value(out, entry.key, escaped);
        out << YAML::Value;
        write_value(out, entry.value, escaped);
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

// Leans towards quoting: needless quotes leave the value as it is, while missing ones could change
// its type for some reader.
bool yaml_string_needs_quotes(std::string_view text) {
  // Plain empty text would read as null.
  if (text.empty()) return true;
  if (is_yaml_indicator(text.front())) return true;
  // White space at either end, control characters, line breaks of any kind (YAML 1.1 also
  // breaks lines at U+2028 and U+2029).
  std::size_t pos = 0;
  bool first = true;
  bool last_space = false;
  while (pos < text.size()) {
    const auto c = next_code_point(text, pos);
    if (!c) return true;
    if (*c < 0x20 || *c == 0x7F || (*c >= 0x80 && *c <= 0x9F) || *c == 0xFEFF || *c == 0x2028 ||
        *c == 0x2029) {
      return true;
    }
    // Holds the answer for the latest character, so after the loop it tells about the last one; a
    // space in the middle is overwritten by what follows it.
    last_space = is_unicode_space(*c);
    if (first && last_space) return true;
    first = false;
  }
  if (last_space) return true;
  // A plain scalar would end at ": " or " #", and a final ":" makes a key.
  if (text.find(": ") != text.npos || text.find(" #") != text.npos || text.back() == ':') {
    return true;
  }
  // Null and booleans of YAML 1.1 (y, n, yes, no, on, off) and 1.2, in any case.
  for (std::string_view word : {"~", "null", "y", "n", "yes", "no", "on", "off", "true", "false"}) {
    if (lower_equals(text, word)) return true;
  }
  // Anything that starts like a number: integers, floats, octal, hex, binary, sexagesimal, dates.
  const char c0 = text[0];
  // A text of one character gets a NUL here, so "+" and "." alone do not count as numbers.
  const char c1 = text.size() > 1 ? text[1] : '\0';
  // Also catches texts like "3 apples", which would be safe to read plain but gain only quotes.
  if (is_digit(c0)) return true;
  if ((c0 == '+' || c0 == '.') && (is_digit(c1) || c1 == '.')) return true;
  // The forms with a minus sign are not listed, because a leading "-" has already been answered as
  // an indicator.
  for (std::string_view word : {".inf", "+.inf", ".nan"}) {
    if (lower_equals(text, word)) return true;
  }
  // The merge key and YAML 1.1's value key.
  return text == "<<" || text == "=";
}

// Writes the value without reading it back, so the caller must run yaml_reads_back, as emit_yaml
// does, to know that the text still means the same.
Result<std::string> emit_yaml_unchecked(const YamlValue& value) {
  YAML::Emitter out;
  out.SetIndent(2);
  out.SetMapFormat(YAML::Block);
  out.SetSeqFormat(YAML::Block);
  // The prefix grows by a "q" until nothing in the value contains it: with "bvesc" in some text it
  // becomes "bvescq". This ends because it outgrows each text in time.
  EscapedScalars escaped{"bvesc", {}};
  while (mentions(value, escaped.prefix)) escaped.prefix += 'q';
  write_value(out, value, escaped);
  // The emitter records an error as a state and does not throw, so it is asked once everything is
  // written.
  if (!out.good()) return Result<std::string>::fail(std::string(kYamlCannotWrite));
  const auto text = put_escaped(std::string_view(out.c_str(), out.size()), escaped);
  if (!text) return Result<std::string>::fail(std::string(kYamlCannotWrite));
  return *text + "\n";
}

// Key order has to survive as well as the content, and text that fails to parse counts as not
// reading back.
bool yaml_reads_back(std::string_view text, const YamlValue& value) {
  const auto reread = parse_yaml(text);
  return reread.ok() && yaml_equal(*reread, value, KeyOrder::Significant);
}

// Costs a full parse on top of the writing. A failure from emit_yaml_unchecked is passed on as it
// is.
Result<std::string> emit_yaml(const YamlValue& value) {
  auto text = emit_yaml_unchecked(value);
  // Read it back: a value that did not survive the trip is refused rather than written changed.
  if (text.ok() && !yaml_reads_back(*text, value))
    return Result<std::string>::fail(std::string(kYamlCannotWrite));
  return text;
}

}  // namespace dure
