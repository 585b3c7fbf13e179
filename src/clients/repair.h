#pragma once
// The start-up repair pass: once per start, without asking, bring what earlier versions wrote
// into the connected clients up to date (reasoning expressions, context windows left at the old
// default, hooks on the tool-use events) and add the image tool's entry once to each of the eight
// clients that take one. Each client's own steps are the repair operation of its catalogue row;
// the pass decides the order, and which clients got the image tool is kept in "mcp-filled", so an
// entry the user removed later is not put back. It reports only single lines on standard error.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clients/writer_context.h"
#include "core/app.h"
#include "platform/result.h"

namespace dure {

// Where the pass's lines go (standard error in the app).
using RepairReport = std::function<void(const std::string& line)>;

// The whole pass with the app's settings; lines to standard error.
void repair_clients(App& app);
// The pass on a home folder (the context's) and an app data directory.
void run_repair_pass(const WriterContext& ctx, const std::filesystem::path& data_dir,
                     const RepairReport& report);

// The clients that take the image tool's entry, in the order the pass visits them.
const std::vector<std::string>& image_tool_clients();
// "mcp-filled": ids one per line, no line feed after the last.
std::vector<std::string> read_mcp_filled(const std::filesystem::path& data_dir);
Status write_mcp_filled(const std::filesystem::path& data_dir, const std::vector<std::string>& ids);

}  // namespace dure
