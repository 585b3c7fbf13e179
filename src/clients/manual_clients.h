#pragma once
// The clients set up by hand (Trae, Qoder, Qoder CN, Cursor, ima.copilot): the helper cannot write
// the service into them, only show a guide. What it does write is its image-tool entry in their
// MCP configuration (guide_mcp), and what it takes out again on restore.
#include <filesystem>
#include <optional>
#include <string>

#include "clients/catalogue.h"
#include "clients/writer_ops.h"
#include "platform/result.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace dure {

// The operations of the manual rows: apply always fails with the guide hint, read holds nothing.
Result<std::string> apply_manual(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> read_manual(const WriterContext& ctx);
Result<std::string> restore_trae(const WriterContext& ctx);
Result<std::string> restore_qoder(const WriterContext& ctx);
Result<std::string> restore_qoder_cn(const WriterContext& ctx);
Result<std::string> restore_cursor(const WriterContext& ctx);
Result<std::string> restore_ima(const WriterContext& ctx);

// The image tool's entry in the MCP configuration of Trae, Cursor, and Qoder or Qoder CN (the row's
// own settings). Fails with a sentence when the client was not opened yet.
Status guide_mcp_trae(const WriterContext& ctx, const Settings& settings, const Client& row);
Status guide_mcp_cursor(const WriterContext& ctx, const Settings& settings, const Client& row);
Status guide_mcp_qoder(const WriterContext& ctx, const Settings& settings, const Client& row);

// Where the manual clients keep their MCP servers, under the home folder.
std::filesystem::path trae_mcp_path(const std::filesystem::path& home);
std::filesystem::path cursor_mcp_path(const std::filesystem::path& home);
// Qoder CN's settings for "qoder-cn" when its folder exists, else Qoder's when that one does,
// else Qoder CN's; Qoder's settings for any other id.
std::filesystem::path qoder_settings_path(const std::filesystem::path& home, const std::string& id);

// Takes the image-tool entry (and the tool permission, when given) out of one client file, with
// the clean backup deciding which emptied containers go; answers the hint with what was done.
// `shared_with`, the name of another client that still reads the same file, keeps both where they
// are: the entry is one and the same for both clients.
Result<std::string> restore_manual_client(const WriterContext& ctx,
                                          const std::filesystem::path& file,
                                          const std::optional<std::string>& tool,
                                          const std::string& hint,
                                          const std::optional<std::string>& shared_with = {});

// Adds the image tool to the client's own MCP configuration once, through its row's guide_mcp; a
// row without one, or an unknown id, changes nothing. A file the helper cannot read as plain JSON
// is refused with one sentence and left as it is.
Status guide_mcp(const WriterContext& ctx, const Settings& settings, const std::string& id);

// Brings the client up beside its guide: its own link through the system's opener, or a launch.
Status open_guide(Shell& shell, const Settings& settings, const std::string& id);

}  // namespace dure
