#pragma once
// Our YAML layer over yaml-cpp. yaml-cpp's own node tree is not fit for editing other programs'
// files: its emitter writes a string such as '123' or "true" plain (so it comes back as a number or
// a boolean), writes loaded tags in verbatim form, compares nodes by identity and accepts duplicate
// keys and a second document without a word. So we read through yaml-cpp's event parser into a
// value tree of our own and write through its event emitter, deciding quoting and tags ourselves.
//
// Reading is strict: a duplicate key, a second document, nesting deeper than kYamlMaxDepth or
// aliases that expand to more than kYamlMaxAliasNodes nodes are parse errors. Aliases are expanded
// into copies; anchors are not written back.
//
// Writing is block style, every string that some YAML reader (1.1 or 1.2) would read as anything
// but that string is quoted, tags come out as !name or !!name, and the output is checked by reading
// it back: what cannot be written faithfully is an error, never a changed value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dure {

// yaml-cpp's document parser refuses a node 500 levels down (a DepthGuard<500> built into the
// library), so the nesting this layer allows, checks and names is the 499 levels it lets through.
inline constexpr std::size_t kYamlMaxDepth = 499;
// The writer's refusal of a value it cannot write so that it reads back the same.
inline constexpr std::string_view kYamlCannotWrite =
    "有个值写成 YAML 会走样（可能不是 UTF-8 文字），没敢写";
inline constexpr std::size_t kYamlMaxAliasNodes = 100000;

struct YamlEntry;

class YamlValue {
 public:
  enum class Kind { Null, Scalar, Sequence, Mapping };
  // What a scalar (or null) reads as: the YAML 1.2 core schema for plain scalars; quoted and
  // block scalars, and scalars under a tag other than the standard ones, are strings.
  enum class Type { Null, Bool, Int, Float, String, Container };

  YamlValue() = default;  // null
  static YamlValue string(std::string text);
  static YamlValue integer(int64_t number);
  static YamlValue boolean(bool flag);
  // A scalar written without quotes: its type follows its text ("300", "true", "yes", "~").
  static YamlValue plain(std::string text);
  static YamlValue sequence();
  static YamlValue mapping();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_scalar() const { return kind_ == Kind::Scalar; }
  bool is_sequence() const { return kind_ == Kind::Sequence; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }

  // The tag as the reader resolved it ("!bvjs/function", "tag:yaml.org,2002:js/regexp"), empty
  // when there is none. A tagged value counts as the value under the tag for every query below.
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }

  Type type() const;
  // The scalar's text ("" for null and containers).
  const std::string& text() const { return text_; }
  // Whether the scalar stays a string whatever its text looks like (it was quoted).
  bool quoted() const { return quoted_; }
  const std::string* as_string() const;  // the text of a string scalar, else null
  std::optional<int64_t> as_int() const;
  std::optional<bool> as_bool() const;

  // Sequence items (empty for other kinds).
  std::vector<YamlValue>& items() { return items_; }
  const std::vector<YamlValue>& items() const { return items_; }
  void push_back(YamlValue value);

  // Mapping entries in document order (empty for other kinds). Lookups by text only match keys
  // that are strings.
  std::vector<YamlEntry>& entries() { return entries_; }
  const std::vector<YamlEntry>& entries() const { return entries_; }
  YamlValue* find(std::string_view key);
  const YamlValue* find(std::string_view key) const;
  // Replaces the value of an existing key in its place, or appends the key; answers the value.
  YamlValue& set(std::string_view key, YamlValue value);
  // Removes the key by moving the last entry into its place. Answers whether the key was there.
  bool swap_remove(std::string_view key);
  // Removes every entry whose key is a string the test holds for; the others keep their order.
  std::size_t remove_if(const std::function<bool(const std::string& key)>& test);

  // Items of a sequence, entries of a mapping, 0 otherwise.
  std::size_t size() const;

 private:
  friend class YamlBuilder;
  Kind kind_ = Kind::Null;
  bool quoted_ = false;
  std::string tag_;
  std::string text_;
  std::vector<YamlValue> items_;
  std::vector<YamlEntry> entries_;
};

struct YamlEntry {
  YamlValue key;
  YamlValue value;
};

enum class KeyOrder { Ignored, Significant };

// One YAML document. An empty text (or one of comments only) is the null value. Errors carry the
// position ("line 3, column 1: duplicate key \"model\"").
Result<YamlValue> parse_yaml(std::string_view text);

// The value as block-style YAML text ending with a line feed.
Result<std::string> emit_yaml(const YamlValue& value);

// emit_yaml without its read-back, for a caller that reads back a larger text holding this one
// anyway; when that fails, yaml_reads_back of this text tells whether the value itself is what
// cannot be written.
Result<std::string> emit_yaml_unchecked(const YamlValue& value);

// Whether text emitted for the value reads back as exactly the value, key order included: what
// emit_yaml requires of its output.
bool yaml_reads_back(std::string_view text, const YamlValue& value);

// Typed deep equality: tags, kinds and scalar values as their types read them (int 1 and string
// "1" differ, 0x10 and 16 do not). Mapping key order counts only when asked.
bool yaml_equal(const YamlValue& a, const YamlValue& b, KeyOrder order = KeyOrder::Ignored);

// Whether a string must be quoted so that YAML 1.1 and 1.2 readers both read it back as that
// string.
bool yaml_string_needs_quotes(std::string_view text);

}  // namespace dure
