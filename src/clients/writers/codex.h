#pragma once
// Codex: its config.toml, edited in place (one provider of the helper's, the top-level model
// settings, the image tool's MCP server), and the helper's model catalogue beside it. Codex's own
// sign-in file is never written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_ops.h"
#include "platform/json.h"

namespace dure {

class TomlDoc;

Result<std::string> codex_apply(const WriterContext& ctx, const Setup& setup);
// The edit of config.toml that codex_apply makes (the helper's provider in its place, the
// top-level model settings, the image tool): fails when model_providers has a form the provider
// cannot go into; answers the note to give when mcp_servers has a form the image tool cannot.
Result<std::optional<std::string>> codex_edit_config(TomlDoc& doc, const WriterContext& ctx,
                                                     const SetupKey& key);
std::vector<KeyUse> codex_read(const WriterContext& ctx);
Result<std::string> codex_restore(const WriterContext& ctx);
// The start-up repair: context windows in the model catalogue, the image tool's entry.
RepairOp codex_repair();

// The catalogue of the main key set's models, default model first.
Json codex_model_catalogue(const ModelFactsTable& models, const SetupKey& key);
// The base instructions every catalogue entry carries: the helper's own system prompt for a
// coding agent, built into the program.
std::string_view codex_base_instructions();

}  // namespace dure
