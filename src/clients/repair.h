#pragma once
// The start-up repair pass: once per start, without asking, bring what earlier versions wrote
// into the connected clients up to date (ZCode's reasoning expressions, context windows left at
// the old default, hooks on the tool-use events) and add the image tool's entry once to each of
// the eight clients that take one. Which clients got it is kept in "mcp-filled", so an entry the
// user removed later is not put back. It reports only single lines on standard error.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/formats/yaml_doc.h"
#include "clients/writer_context.h"
#include "core/app.h"
#include "platform/json.h"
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

// Reads a JSON file; when it is there and parses, edits a copy and writes it back only when the
// edit changed it. A missing or broken file is success, untouched.
Status update_json_file(const WriterContext& ctx, const std::filesystem::path& path,
                        const std::function<void(Json&)>& edit);

// The context-window rule: the number at each path that still holds the old default 1024000 gets
// the model's own window, when the model has one. The model's name is the entry's text at name_key.
void fix_context_window(Json& entry, const std::string& name_key,
                        const std::vector<std::string>& paths);
void fix_zcode_context_windows(Json& provider_config);
void fix_workbuddy_context_windows(Json& models);
void fix_pi_context_windows(Json& models);
void fix_codex_context_windows(Json& catalogue);
void fix_claude_context_tokens(Json& settings, std::string_view anthropic_base);
// Answers whether it changed anything.
bool fix_dsh_context_windows(YamlValue& patches);

// DeepSeek Harness profiles: the locked read, edit and write of one profile. The file is written
// only when the edit changed the document, so an unchanged profile keeps its own layout.
using DshEdit = std::function<Status(YamlValue& document)>;
Status rewrite_dsh_profile(const WriterContext& ctx, const std::filesystem::path& file,
                           const DshEdit& edit);

// The image-tool steps of the pass that have no installer of their own elsewhere.
Status repair_dsh_profiles(const WriterContext& ctx);
Status repair_codex_mcp(const WriterContext& ctx);
Status repair_hermes_mcp(const WriterContext& ctx);

}  // namespace dure
