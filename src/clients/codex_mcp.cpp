/*
 * Edits one named entry under mcp_servers in a parsed TOML document, settling the parent's form
 * before inserting and its fate after removing.
 */
#include "clients/codex_mcp.h"

#include "clients/hook_entries.h"

namespace dure {

namespace {

const TomlPath kServers = {"mcp_servers"};

bool is_table(TomlKind kind) { return kind == TomlKind::table || kind == TomlKind::inline_table; }

}  // namespace

void install_codex_mcp(TomlDoc& doc) {
  TomlKind kind = doc.kind(kServers);
  if (kind == TomlKind::inline_table) {
    doc.inline_to_sections(kServers);
  } else if (kind != TomlKind::missing && kind != TomlKind::table) {
    return;
  }
  doc.put_table(kServers, std::string(kImageServerName),
                {{"url", TomlValue::text(image_tool_url())},
                 {"startup_timeout_sec", TomlValue::integer(30)},
                 {"tool_timeout_sec", TomlValue::integer(300)},
                 {"default_tools_approval_mode", TomlValue::text("approve")}});
  doc.drop_bare_header(kServers);
}

void remove_codex_mcp(TomlDoc& doc, const TomlDoc* clean) {
  if (!is_table(doc.kind(kServers))) return;
  // When no entry was removed, stop here, so an mcp_servers that was already empty stays.
  if (!doc.remove(kServers, std::string(kImageServerName))) return;
  if (!doc.keys(kServers).empty()) return;
  // Any kind counts, so even an empty mcp_servers in the clean copy keeps the parent.
  if (clean && clean->kind(kServers) != TomlKind::missing) return;
  doc.remove({}, kServers.front());
}

}  // namespace dure
