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

// A line holding only white space or a comment.
bool is_trivia(std::string_view line) {
  std::string_view body = without_line_end(line);
  std::size_t at = 0;
  while (at < body.size() && is_blank(body[at])) ++at;
  return at == body.size() || body[at] == '#';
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

  // The old content lines, each with the comment and blank lines that stood before it.
  std::vector<std::string_view> content, keys;
  std::vector<std::vector<std::string_view>> trivia_before;
  std::vector<std::string_view> pending;
  bool anything_to_keep = false;
  for (std::string_view line : old_lines) {
    if (is_trivia(line)) {
      pending.push_back(line);
      anything_to_keep = true;
      continue;
    }
    std::string_view key = before_comment(without_line_end(line));
    anything_to_keep = anything_to_keep || key.size() != trim_end(without_line_end(line)).size();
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

  std::string out;
  std::size_t next_new = 0;
  // The comments before the first line of the file stay at its top.
  std::vector<std::string_view> carried = content.empty() ? pending : trivia_before.front();
  for (std::string_view line : carried) append_line(out, line);
  carried.clear();
  for (std::size_t k = 0; k < content.size(); ++k) {
    if (k > 0) carried.insert(carried.end(), trivia_before[k].begin(), trivia_before[k].end());
    if ((*match)[k] < 0) {  // the line changed or went: its comments go with the next one
      if (auto comment = moved_comment(k)) carried.push_back(*comment);
      continue;
    }
    const auto j = static_cast<std::size_t>((*match)[k]);
    // The new lines of the changed part come first, after the comments of the lines they replace.
    std::vector<std::string_view> own;
    if (k > 0) own.assign(trivia_before[k].begin(), trivia_before[k].end());
    const std::size_t earlier = carried.size() - own.size();
    for (std::size_t t = 0; t < earlier; ++t) append_line(out, carried[t]);
    for (; next_new < j; ++next_new) append_line(out, new_lines[next_new]);
    for (std::string_view line : own) append_line(out, line);
    carried.clear();
    // An unchanged line keeps its own bytes when a comment ends it.
    const bool commented = keys[k].size() != trim_end(without_line_end(content[k])).size();
    append_line(out, commented ? content[k] : new_lines[j]);
    next_new = j + 1;
  }
  for (std::string_view line : carried) append_line(out, line);
  for (; next_new < new_lines.size(); ++next_new) append_line(out, new_lines[next_new]);
  if (!content.empty())
    for (std::string_view line : pending) append_line(out, line);

  // Only a text that reads back as exactly the value may be written.
  Result<YamlValue> reread = parse_yaml(out);
  if (!reread || !yaml_equal(*reread, value, KeyOrder::Significant)) return std::nullopt;
  return out;
}

}  // namespace dure
