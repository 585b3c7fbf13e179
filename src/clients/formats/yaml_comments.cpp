#include "clients/formats/yaml_comments.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace dure {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The lines of a text, each with its line feed (the last one may lack it).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// A line holding only white space or a comment (outside a block scalar).
bool is_trivia(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  return at == line.size() || line[at] == '#';
}

// A line holding only white space.
bool is_empty_line(std::string_view line) {
  for (char c : without_line_end(line))
    if (!is_blank(c)) return false;
  return true;
}

std::size_t indent_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  return at;
}

// The part of a line before a comment at its end: a "#" after white space, outside quotes. A
// quote opens only where a scalar may start; a line this misreads merely fails to match.
std::string_view before_comment(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '"') {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quote = 0;
      }
      continue;
    }
    if (quote == '\'') {
      if (c == '\'') {
        if (i + 1 < line.size() && line[i + 1] == '\'') {
          ++i;
        } else {
          quote = 0;
        }
      }
      continue;
    }
    const char before = i == 0 ? ' ' : line[i - 1];
    if ((c == '"' || c == '\'') &&
        (is_blank(before) || before == '[' || before == '{' || before == ',' || i == 0)) {
      quote = c;
    } else if (c == '#' && i > 0 && is_blank(before)) {
      return trim_end(line.substr(0, i));
    }
  }
  return trim_end(line);
}

// The column a block scalar's lines must be indented beyond when `key` (a line without its
// comment) ends in one ("key: |", "- >-", "key: !!str |2"); none otherwise. A plain scalar that
// ends in "|" ("a: x |") opens none.
std::optional<std::size_t> block_scalar_parent(std::string_view key) {
  const std::size_t space = key.find_last_of(" \t");
  const std::string_view last = space == std::string_view::npos ? key : key.substr(space + 1);
  if (last.empty() || (last[0] != '|' && last[0] != '>')) return std::nullopt;
  for (char c : last.substr(1))
    if (c != '-' && c != '+' && (c < '1' || c > '9')) return std::nullopt;
  if (space != std::string_view::npos) {
    const std::string_view before = trim_end(key.substr(0, space));
    const std::size_t cut = before.find_last_of(" \t");
    const std::string_view token = cut == std::string_view::npos ? before : before.substr(cut + 1);
    if (!token.ends_with(':') && token != "-" && !token.starts_with('!') && !token.starts_with('&'))
      return std::nullopt;
  }
  // The node's own column: past the indentation and any "- " of sequence entries; for a block
  // scalar that is itself an entry ("- |"), the column of its dash.
  std::size_t column = indent_of(key), dash = column;
  while (column < key.size() && key[column] == '-' &&
         (column + 1 == key.size() || is_blank(key[column + 1]))) {
    dash = column;
    ++column;
    while (column < key.size() && is_blank(key[column])) ++column;
  }
  return column < key.size() && (key[column] == '|' || key[column] == '>') ? dash : column;
}

// The part of a line that names what it holds ("  model:", "- id:"), for telling a line whose
// value changed from one that went: up to the first ": " or a ":" at its end, else the line.
std::string_view line_name(std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i)
    if (key[i] == ':' && (i + 1 == key.size() || is_blank(key[i + 1]))) return key.substr(0, i + 1);
  return key;
}

// Which line of `b` each line of `a` is kept as (a longest common subsequence), or none when the
// part that differs is too large to compare.
std::optional<std::vector<std::ptrdiff_t>> match_lines(const std::vector<std::string_view>& a,
                                                       const std::vector<std::string_view>& b) {
  std::vector<std::ptrdiff_t> match(a.size(), -1);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) {
    match[head] = static_cast<std::ptrdiff_t>(head);
    ++head;
  }
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    match[a.size() - 1 - tail] = static_cast<std::ptrdiff_t>(b.size() - 1 - tail);
    ++tail;
  }
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  if (n == 0 || m == 0) return match;
  if ((n + 1) > kYamlDiffMaxCells / (m + 1)) return std::nullopt;
  // lengths[i][j]: the longest common run of a[head+i..] and b[head+j..].
  std::vector<uint32_t> lengths((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> uint32_t& { return lengths[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) =
          a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[head + i] == b[head + j]) {
      match[head + i] = static_cast<std::ptrdiff_t>(head + j);
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return match;
}

void append_line(std::string& out, std::string_view line) {
  out.append(line);
  if (line.empty() || line.back() != '\n') out.push_back('\n');
}

}  // namespace

std::optional<std::string> keep_yaml_comments(std::string_view old_text, std::string_view emitted,
                                              const YamlValue& value) {
  const std::vector<std::string_view> old_lines = split_lines(old_text);
  const std::vector<std::string_view> new_lines = split_lines(emitted);

  // The next line after each that is not empty, to tell whether empty lines inside a block
  // scalar belong to it.
  std::vector<std::size_t> next_filled(old_lines.size() + 1, old_lines.size());
  for (std::size_t i = old_lines.size(); i-- > 0;)
    next_filled[i] = is_empty_line(old_lines[i]) ? next_filled[i + 1] : i;

  // The old content lines, each with the comment and blank lines that stood before it. The lines
  // of a block scalar are content whatever they start with.
  std::vector<std::string_view> content, keys;
  std::vector<std::vector<std::string_view>> trivia_before;
  std::vector<std::string_view> pending;
  bool anything_to_keep = false;
  std::optional<std::size_t> block_parent;
  std::size_t block_indent = 0;  // the indentation of the block scalar's lines, 0 until known
  auto in_block = [&](std::size_t i) {
    if (!block_parent || i == old_lines.size()) return false;
    const std::size_t indent = indent_of(old_lines[i]);
    return indent > *block_parent && indent >= block_indent;
  };
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    const std::string_view line = old_lines[i];
    if (in_block(next_filled[i])) {
      if (block_indent == 0 && !is_empty_line(line)) block_indent = indent_of(line);
      content.push_back(line);
      keys.push_back(trim_end(without_line_end(line)));
      trivia_before.push_back(std::move(pending));
      pending.clear();
      continue;
    }
    if (!is_empty_line(line)) block_parent.reset();
    std::string_view body = without_line_end(line);
    if (is_trivia(body)) {
      pending.push_back(line);
      anything_to_keep = true;
      continue;
    }
    std::string_view key = before_comment(body);
    anything_to_keep = anything_to_keep || key.size() != trim_end(body).size();
    if ((block_parent = block_scalar_parent(key))) block_indent = 0;
    content.push_back(line);
    keys.push_back(key);
    trivia_before.push_back(std::move(pending));
    pending.clear();
  }
  if (!anything_to_keep) return std::nullopt;
  std::vector<std::string_view> new_keys;
  for (std::string_view line : new_lines) new_keys.push_back(trim_end(without_line_end(line)));
  const auto match = match_lines(keys, new_keys);
  if (!match) return std::nullopt;

  // Where the old lines that did not come through went: within each run of them, one whose name
  // is still there (its value changed) pairs with that new line; the others were removed.
  std::vector<std::ptrdiff_t> became = *match;
  for (std::size_t k = 0, next_new = 0; k < content.size();) {
    if ((*match)[k] >= 0) {
      next_new = static_cast<std::size_t>((*match)[k]) + 1;
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < content.size() && (*match)[end] < 0) ++end;
    const std::size_t new_end =
        end < content.size() ? static_cast<std::size_t>((*match)[end]) : new_lines.size();
    std::vector<std::string_view> old_names, new_names;
    for (std::size_t i = k; i < end; ++i) old_names.push_back(line_name(keys[i]));
    for (std::size_t j = next_new; j < new_end; ++j) new_names.push_back(line_name(new_keys[j]));
    if (auto named = match_lines(old_names, new_names)) {
      for (std::size_t i = k; i < end; ++i)
        if ((*named)[i - k] >= 0)
          became[i] = static_cast<std::ptrdiff_t>(next_new) + (*named)[i - k];
    }
    k = end;
  }

  // The comment at the end of a line that changed becomes a line of its own in its place.
  std::deque<std::string> moved;
  auto moved_comment = [&](std::size_t k) -> std::optional<std::string_view> {
    std::string_view line = without_line_end(content[k]);
    std::string_view comment = trim_end(line.substr(keys[k].size()));
    while (!comment.empty() && is_blank(comment.front())) comment.remove_prefix(1);
    if (comment.empty()) return std::nullopt;
    std::size_t indent = 0;
    while (indent < line.size() && is_blank(line[indent])) ++indent;
    moved.push_back(std::string(line.substr(0, indent)) + std::string(comment) + "\n");
    return moved.back();
  };

  // The comment lines to write before each new line (the last entry: after all of them). Those of
  // a line that stayed or changed go before what it became; those of a removed line right after
  // what the line before it became, where it stood.
  std::vector<std::vector<std::string_view>> before_new(new_lines.size() + 1);
  std::vector<std::ptrdiff_t> kept_as(new_lines.size(), -1);
  std::size_t after_last = 0;
  for (std::size_t k = 0; k < content.size(); ++k) {
    const std::size_t anchor = became[k] >= 0 ? static_cast<std::size_t>(became[k]) : after_last;
    // The comments before the first line of the file stay at its top.
    std::vector<std::string_view>& lead = before_new[k == 0 ? 0 : anchor];
    lead.insert(lead.end(), trivia_before[k].begin(), trivia_before[k].end());
    std::vector<std::string_view>& into = before_new[anchor];
    if ((*match)[k] >= 0) {
      kept_as[anchor] = static_cast<std::ptrdiff_t>(k);
    } else if (auto comment = moved_comment(k)) {
      into.push_back(*comment);
    }
    if (became[k] >= 0) after_last = anchor + 1;
  }

  std::string out;
  // With no content line at all, the comments stay at the top.
  if (content.empty())
    for (std::string_view line : pending) append_line(out, line);
  for (std::size_t j = 0; j <= new_lines.size(); ++j) {
    for (std::string_view line : before_new[j]) append_line(out, line);
    if (j == new_lines.size()) break;
    // An unchanged line keeps its own bytes when a comment ends it.
    const std::ptrdiff_t k = kept_as[j];
    const bool commented =
        k >= 0 && keys[k].size() != trim_end(without_line_end(content[k])).size();
    append_line(out, commented ? content[k] : new_lines[j]);
  }
  if (!content.empty())
    for (std::string_view line : pending) append_line(out, line);

  // Only a text that reads back as exactly the value may be written.
  Result<YamlValue> reread = parse_yaml(out);
  if (!reread || !yaml_equal(*reread, value, KeyOrder::Significant)) return std::nullopt;
  return out;
}

}  // namespace dure
