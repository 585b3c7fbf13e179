#pragma once
// pi, in its agent folder: models.json (a provider per key set), settings.json (default provider
// and model, thinking levels, enabled models) and mcp.json (the image tool's MCP server).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/writer_ops.h"
#include "platform/json.h"

namespace dure {

Result<std::string> pi_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> pi_read(const WriterContext& ctx);
Result<std::string> pi_restore(const WriterContext& ctx);
// The image tool's server in mcp.json.
Status install_pi_mcp(const WriterContext& ctx);
// The start-up repair: context windows of the helper's models, the image tool's entry.
RepairOp pi_repair();

// Whether an entry of modelThinkingLevels stays on apply: the user's entries always; the helper's
// only for a model still connected with a level that model offers.
bool keep_pi_thinking_level(const ModelFactsTable& models, const Setup& sets,
                            const std::string& ref, const Json& level);
// Whether an enabledModels entry stays on apply: all but references of the helper's providers that
// are no longer connected.
bool keep_model_ref(const Setup& sets, const Json& entry);
// Removes every text entry that names one of the helper's providers.
void remove_app_model_refs(Json& list);
// One provider entry of models.json to the key it carries, when it is the helper's.
std::optional<KeyUse> pi_key_use(const std::string& name, const Json& entry);

}  // namespace dure
