#pragma once
// Qianwen: its own agent engine, taken from the archive inside the application and patched to
// read its endpoint, key and models from environment variables, is kept with a small launch file
// in a folder of the helper's; the launcher starts Qianwen with those variables. Nothing inside the
// application is ever changed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_ops.h"

namespace dure {

Result<std::string> qianwen_apply(const WriterContext& ctx, const Setup& setup);
std::vector<KeyUse> qianwen_read(const WriterContext& ctx);
Result<std::string> qianwen_restore(const WriterContext& ctx);

// The agent archive, in the folder of Qianwen's program (where the framework's resources lie in
// a build for this desktop).
inline constexpr std::string_view kQianwenArchive = "quantum_apps/cowork-agent-host.asar";
std::filesystem::path qianwen_archive(const std::filesystem::path& program);

// The helper's folder for Qianwen, and the patched engine and the launch file in it.
std::filesystem::path qianwen_launch_folder(const std::filesystem::path& home);
std::filesystem::path qianwen_bundle_path(const std::filesystem::path& home);
std::filesystem::path qianwen_env_path(const std::filesystem::path& home);

// "<size>:<modification time in Unix seconds>:2"; none when the metadata cannot be read or the
// time lies before the epoch.
std::optional<std::string> file_stamp(const std::filesystem::path& path);

// Builds "bundle.cjs" from the agent archive beside Qianwen's program (none: the desktop lists no
// Qianwen); answers the archive's stamp.
Result<std::string> patch_qianwen_bundle(const std::filesystem::path& home,
                                         const std::optional<std::filesystem::path>& program);

// Writes "env.json": {"key","model","models","sig","base"}, compact, owner-only.
Status write_qianwen_env(const std::filesystem::path& home, const std::string& key,
                         const std::string& model, const std::vector<std::string>& models,
                         const std::string& stamp, const std::string& base);

}  // namespace dure
