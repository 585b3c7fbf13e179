#include "clients/yaml_helpers.h"

#include <algorithm>
#include <array>

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "platform/utf8.h"

namespace dure {

namespace {

// The top-level keys of config.yaml the Hermes writer owns, in the order they are written.
constexpr std::array<std::string_view, 3> kHermesBlocks = {"providers", "model", "mcp_servers"};

constexpr std::string_view kDshImageItemId = "mcp-brastonvik-image";

bool begins_with_space(std::string_view line) {
  if (line.empty()) return false;
  std::size_t pos = 0;
  const auto c = next_code_point(line, pos);
  return c && is_unicode_space(*c);
}

// A top-level line that opens one of the owned blocks: the key bare or in either quotes, then
// optional white space and ":".
bool opens_owned_block(std::string_view line) {
  for (const std::string_view key : kHermesBlocks) {
    for (const std::string_view quote : {"", "\"", "'"}) {
      const std::string written = std::string(quote) + std::string(key) + std::string(quote);
      if (!line.starts_with(written)) continue;
      const std::string_view rest = trim_leading_unicode_space(line.substr(written.size()));
      if (!rest.empty() && rest.front() == ':') return true;
    }
  }
  return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Whether the document holds the blocks in their order, each with its keys in the order written:
// the comparison of the whole document ignores key order, and what is written must keep it.
bool holds_blocks_in_order(const YamlValue& document, const YamlValue& blocks) {
  const auto& entries = document.entries();
  auto at = entries.begin();
  for (const YamlEntry& block : blocks.entries()) {
    at = std::find_if(at, entries.end(),
                      [&](const YamlEntry& entry) { return yaml_equal(entry.key, block.key); });
    if (at == entries.end() || !yaml_equal(at->value, block.value, KeyOrder::Significant))
      return false;
    ++at;
  }
  return true;
}

// Only a text that reads back as exactly the new document may be written.
bool reads_back_as(const std::string& text, const YamlValue& root, const YamlValue& blocks) {
  auto reread = parse_yaml(text);
  if (!reread.ok()) return false;
  if (reread->is_null()) *reread = YamlValue::mapping();
  return yaml_equal(*reread, root) && holds_blocks_in_order(*reread, blocks);
}

}  // namespace

Result<std::string> merge_hermes_yaml(std::string_view text, const YamlValue& root) {
  YamlValue blocks = YamlValue::mapping();
  for (const std::string_view key : kHermesBlocks) {
    if (const YamlValue* value = root.find(key)) blocks.set(key, *value);
  }

  std::string out;
  std::string held;  // blank and comment lines inside an owned block, kept only if it ends there
  bool inside = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, next - start);
    start = next;

    const std::string_view content = trim_leading_unicode_space(line);
    if (inside && (content.empty() || content.front() == '#')) {
      held.append(line);
    } else if (begins_with_space(line)) {
      held.clear();
      if (!inside) out.append(line);
    } else {
      out.append(held);
      held.clear();
      inside = opens_owned_block(line);
      if (!inside) out.append(line);
    }
  }
  out.append(held);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');

  // The blocks are read back once, inside the whole text, not first alone as well.
  const std::size_t blocks_at = out.size();
  if (blocks.size() > 0) {
    const auto written = emit_yaml_unchecked(blocks);
    if (!written.ok()) return Result<std::string>::fail(written.error());
    out.append(*written);
  }

  if (!reads_back_as(out, root, blocks)) {
    // Blocks that do not survive even alone are a value the writer cannot keep, not a layout.
    if (blocks.size() > 0 && !yaml_reads_back(std::string_view(out).substr(blocks_at), blocks))
      return Result<std::string>::fail(std::string(kYamlCannotWrite));
    return Result<std::string>::fail(std::string(kHermesLayoutError));
  }
  return out;
}

Status merge_hermes_yaml_text(const WriterContext& ctx, const std::filesystem::path& path,
                              std::string_view text, const YamlValue& root) {
  const auto merged = merge_hermes_yaml(text, root);
  if (!merged.ok()) return Status::fail(merged.error());
  return write_config_file(path, *merged, ctx);
}

YamlValue& yaml_map_entry(YamlValue& mapping, std::string_view key) {
  if (!mapping.is_mapping()) mapping = YamlValue::mapping();
  YamlValue* value = mapping.find(key);
  if (!value) return mapping.set(key, YamlValue::mapping());
  // A tag on a mapping is kept; anything else, tag included, becomes an empty mapping.
  if (!value->is_mapping()) *value = YamlValue::mapping();
  return *value;
}

void protect_js_tag_line(std::string& out, std::string_view line) {
  const std::string_view content = trim_leading_unicode_space(line);
  if (!content.empty() && content.front() == '#') {
    out.append(line);
  } else {
    out.append(replace_all(line, "!!js", "!bvjs"));
  }
  out.push_back('\n');
}

std::string protect_js_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    protect_js_tag_line(out, line);
    start = next;
  }
  return out;
}

std::string restore_js_tags(std::string_view text) { return replace_all(text, "!bvjs", "!!js"); }

Status install_hermes_mcp(YamlValue& root) {
  YamlValue& servers = yaml_map_entry(root, "mcp_servers");
  YamlValue entry = YamlValue::mapping();
  entry.set("url", YamlValue::string(image_tool_url()));
  entry.set("timeout", YamlValue::integer(300));
  entry.set("connect_timeout", YamlValue::integer(30));
  servers.set(kImageServerName, std::move(entry));
  return {};
}

bool has_dsh_image_entry(const YamlValue& item) {
  const YamlValue* insert = item.find("insert");
  if (!insert || !insert->is_sequence()) return false;
  for (const auto& entry : insert->items()) {
    const YamlValue* id = entry.find("id");
    const std::string* text = id ? id->as_string() : nullptr;
    if (text && *text == kDshImageItemId) return true;
  }
  return false;
}

Status install_dsh_mcp(YamlValue& items) {
  if (!items.is_sequence()) return Status::fail("格式不认识");
  std::erase_if(items.items(), [](const YamlValue& item) { return has_dsh_image_entry(item); });

  YamlValue config = YamlValue::mapping();
  config.set("serverName", YamlValue::string(std::string(kImageServerName)));
  config.set("transport", YamlValue::string("streamable-http"));
  config.set("url", YamlValue::string(image_tool_url()));
  config.set("toolCallTimeoutMs", YamlValue::integer(300000));
  YamlValue entry = YamlValue::mapping();
  entry.set("id", YamlValue::string(std::string(kDshImageItemId)));
  entry.set("name", YamlValue::string("@deepseek-ai/dsh-mcp-client"));
  entry.set("config", std::move(config));
  YamlValue insert = YamlValue::sequence();
  insert.push_back(std::move(entry));
  YamlValue item = YamlValue::mapping();
  item.set("insert", std::move(insert));
  items.push_back(std::move(item));
  return {};
}

}  // namespace dure
