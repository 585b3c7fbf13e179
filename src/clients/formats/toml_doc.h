#pragma once
// A TOML document that keeps the user's comments and layout.
//
// toml++ validates the text and gives the typed tree; our own scanner cuts the text into
// statements (comment and blank lines, key/value lines with their raw value text, table headers,
// array-of-table headers). A statement the edits leave alone is a range of the source text; one
// they write or change holds its own text. Writing back without an edit gives the identical bytes,
// and every edit touches only its own statements. The tree is kept in step with the edits, so
// `checked_text` can read the result back and refuse it when it is not what was meant.
//
// Paths address tables by their keys from the root; a path never goes through an array.
#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace dure {

using TomlPath = std::vector<std::string>;

enum class TomlKind {
  missing,
  string,
  integer,
  floating,
  boolean,
  date_time,
  array,
  array_of_tables,
  table,
  inline_table,
};

// How a table came to be in the text.
enum class TomlTableForm {
  none,          // not a table
  header,        // its own [header]
  inline_table,  // key = { ... }
  dotted,        // dotted keys of its parent (a.b = 1)
  sections,      // only headers of its sub-tables ([a.b] without [a])
};

// A value the helper writes. Text goes through `toml_string`, never pasted.
class TomlValue {
 public:
  static TomlValue text(std::string value);
  static TomlValue integer(int64_t value);
  static TomlValue boolean(bool value);
  std::string toml() const;
  void put_into(toml::table& table, const std::string& key) const;
  bool same_as(const toml::node* node) const;

 private:
  explicit TomlValue(std::variant<std::string, int64_t, bool> value) : value_(std::move(value)) {}
  std::variant<std::string, int64_t, bool> value_;
};

using TomlEntries = std::vector<std::pair<std::string, TomlValue>>;

// A basic string literal: quotes, backslashes and control characters escaped, UTF-8 kept.
std::string toml_string(std::string_view text);
// A key as a bare key when it can be one, otherwise as a basic string.
std::string toml_key(std::string_view key);

class TomlDoc {
 public:
  // Parses the text. The error is toml++'s description followed by the line and column, on one
  // line; quoted pieces that come from the input are cut out, so a secret is never repeated.
  static Result<TomlDoc> parse(std::string text);

  std::string text() const;
  // The text after reading it back and comparing what it holds with the intended values; an error
  // (and no text) when they differ. Callers write only what this gives. The statements the edits
  // left alone are the source's bytes in their old sections, so what they meant has not changed:
  // only what the edits wrote is parsed again (with the headers it sits under) and compared at
  // the paths the edits changed, after making sure nothing left alone defines anything on those
  // paths. Whenever that cannot be made sure, the whole text is parsed again and compared.
  Result<std::string> checked_text() const;
  const toml::table& tree() const { return tree_; }

  TomlKind kind(const TomlPath& path) const;
  TomlTableForm table_form(const TomlPath& path) const;
  std::optional<std::string> string_at(const TomlPath& path) const;
  // The table's keys in the order they first appear in the text, whatever their form.
  std::vector<std::string> keys(const TomlPath& table) const;

  // Sets a top-level key. An existing `key = value` line keeps its place, the comment lines above
  // it and its trailing comment; only the value text changes (not even that when the value is
  // already equal). Otherwise the key (in any other form) is removed and a new line goes after the
  // last top-level key, before the first table header.
  void set_top_level(const std::string& key, const TomlValue& value);
  // Puts back a top-level key from another document (a backup): its raw value text is copied as
  // it stands; a key the source lacks is removed. Answers whether anything changed.
  bool copy_top_level(const TomlDoc& source, const std::string& key);
  // Removes the table's entry `key` from every form it takes: its key/value lines with the comment
  // lines they own, its header sections and their sub-sections, dotted keys, and entries inside
  // inline tables. A table that lived only through that entry goes with it. Answers whether
  // anything changed.
  bool remove(const TomlPath& table, const std::string& key);
  // Turns the inline table at `path` (a whole `key = { ... }` value) into standard sections right
  // after the section that held it: [path.sub] for each inline sub-table, [path] for the rest.
  bool inline_to_sections(const TomlPath& path);
  // Drops the header line [path] when its section holds no key of its own and the table holds
  // only sub-tables (the table stays, through its sub-tables' headers).
  bool drop_bare_header(const TomlPath& path);
  // Adds the sub-table `name` of `parent` as a [parent.name] section after the parent's existing
  // sections (an existing entry of that name is removed first). Removing it again gives back the
  // bytes from before. A missing parent is created; false (and no change) when the parent, or a
  // table on the way to it, exists but is not a standard table.
  bool append_table(const TomlPath& parent, const std::string& name, const TomlEntries& entries);
  // As `append_table`, but an existing [parent.name] section is replaced in its place.
  bool put_table(const TomlPath& parent, const std::string& name, const TomlEntries& entries);

 private:
  // One per line or more of the text; a large file has hundreds of thousands, so a statement
  // keeps its text elsewhere: a range of source_, or the number of its own text in texts_.
  struct Stmt {
    enum class Kind : uint8_t { blank, comment, keyval, table, array_table };
    Kind kind = Kind::blank;
    bool eol_added = false;  // source text that ended the file, a line break written after it
    int32_t orig = -1;       // source statement number while the text is the source's, else -1
    int32_t home = -1;       // with `orig`: the number of its header among headers_, -1 for none
    uint32_t begin = 0;      // with `orig`: where its text lies in source_
    uint32_t size = 0;
    int32_t own = -1;  // without `orig`: its text (an edit wrote or changed it) among texts_
    uint32_t value_begin = 0;
    uint32_t value_end = 0;
    TomlPath key;  // the key of a key/value line, the path of a header
  };
  struct Ctx;
  struct PathRef;

  TomlDoc() = default;
  // Statements of the text. Without `texts`, the text is the source and each keeps its range in
  // it and its number; otherwise each statement's text is added to `texts`.
  static Result<std::vector<Stmt>> scan(std::string_view text, std::vector<std::string>* texts);
  std::string_view raw(const Stmt& st) const {
    return st.orig >= 0 ? std::string_view(source_).substr(st.begin, st.size)
                        : std::string_view(texts_[static_cast<size_t>(st.own)]);
  }
  void append_raw(std::string& out, const Stmt& st) const;
  // Before an edit changes a statement's text: it holds its own text from then on, and the source
  // statement counts as gone.
  std::string& own_text(Stmt& st);
  void gone(Stmt&& st);
  void touch(const TomlPath& path) { touched_.push_back(path); }
  bool edit_reads_back() const;
  // The path of the source's header number `home`, read again from the source text.
  TomlPath source_header(int32_t home) const;
  std::vector<Ctx> contexts() const;
  PathRef path_of(const std::vector<Ctx>& ctx, size_t i) const;
  bool is_header(size_t i) const;
  size_t comment_start(size_t i) const;
  size_t section_end(size_t header) const;
  size_t top_level_insert_pos() const;
  std::optional<size_t> find_header(const std::vector<Ctx>& ctx, const TomlPath& path) const;
  std::optional<size_t> find_keyval(const std::vector<Ctx>& ctx, const TomlPath& path) const;
  bool mentions(const TomlPath& path) const;
  void mark_removal(const std::vector<Ctx>& ctx, const TomlPath& target, std::vector<char>& drop);
  size_t compact(const std::vector<char>& drop, size_t keep_pos);
  void insert_block(size_t pos, const std::string& block);
  void set_top_level_raw(const std::string& key, const std::string& value_text,
                         const toml::node& node);
  bool holds_tables(const TomlPath& parent) const;
  bool place_table(const TomlPath& parent, const std::string& name, const TomlEntries& entries,
                   bool in_place);
  const toml::node* node_at(const TomlPath& path) const;
  toml::table* table_at(const TomlPath& path, bool create);

  std::string bom_;
  std::string source_;  // the text parsed, without its byte-order mark
  std::vector<Stmt> stmts_;
  std::vector<std::string> texts_;  // statements' own texts (one whose statement went stays)
  std::vector<uint32_t> headers_;   // where the source's header lines start in source_, in order
  std::vector<Stmt> removed_;       // source statements no longer in the text
  std::vector<TomlPath> touched_;   // paths where the edits changed the tree
  toml::table tree_;
  std::string newline_ = "\n";
};

}  // namespace dure
