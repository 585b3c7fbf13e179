#pragma once
// WorkBuddy, all in its own folder: custom models, the task-progress hooks in its settings, the
// image tool's MCP server and WorkBuddy's approval of it.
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
// The start-up repair: context windows of the helper's models, hooks on the tool-use events, the
// image tool's entry.
RepairOp workbuddy_repair();

// How WorkBuddy's model list names a model of this key set: "<provider>官方" for an official one,
// "BV<group>" while more than one set of the setup goes to the service, else "BV".
std::string workbuddy_model_label(const std::vector<SetupKey>& keys, const SetupKey& key);

// "workbuddy://switch-model?modelId=custom-local:<model>"
std::string workbuddy_switch_link(const std::string& model);

}  // namespace dure
