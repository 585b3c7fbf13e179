#pragma once
// WorkBuddy, all in ~/.workbuddy: custom models in models.json, the task-progress hooks in
// settings.json, the image tool's MCP server in mcp.json and its approval in mcp-approvals.json.
// A first connection (or one that drops an earlier model of ours) asks WorkBuddy, through its own
// link, to switch to the default model.
#include <filesystem>
#include <string>
#include <vector>

#include "clients/writer_ops.h"

namespace dure {

Result<std::string> workbuddy_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> workbuddy_read(const WriterContext& ctx);
Result<std::string> workbuddy_restore(const WriterContext& ctx);

Status install_workbuddy_hooks(const WriterContext& ctx);
Status install_workbuddy_mcp(const WriterContext& ctx);

// How WorkBuddy's model list names a model of this key set: "<provider>官方" for an official one,
// "BV<group>" while more than one set of the setup goes to the service, else "BV".
std::string workbuddy_model_label(const std::vector<SetupKey>& keys, const SetupKey& key);

// "workbuddy://switch-model?modelId=custom-local:<model>"
std::string workbuddy_switch_link(const std::string& model);

}  // namespace dure
