#pragma once
// The image tool's MCP server entry in Codex's config.toml ([mcp_servers.brastonvik-image]).
// Both change only the document in memory; the caller writes the file.
#include "clients/formats/toml_doc.h"

namespace dure {

// Puts the entry into the document. A missing mcp_servers is created, an inline one becomes
// standard sections, and no bare [mcp_servers] header is kept while it holds only sub-tables. An
// existing entry is replaced in its place. An mcp_servers of any other kind is left alone.
void install_codex_mcp(TomlDoc& doc);

// Takes the entry out again. When that empties mcp_servers, it goes too, unless the clean copy
// (the file before the helper first changed it; null when there is none) had one.
void remove_codex_mcp(TomlDoc& doc, const TomlDoc* clean);

}  // namespace dure
