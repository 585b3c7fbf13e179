#pragma once
// DeepSeek Harness's activity plug-in "@local/da-ravud": its three files, carried in the program
// and written whole into a folder of the harness's, and its place in every profile (a link in the
// profile's node_modules and a bundle and dependency in its package.json).
#include <filesystem>
#include <string>
#include <string_view>

#include "clients/writer_context.h"
#include "platform/result.h"

namespace dure {

inline constexpr std::string_view kDshPluginPackage = "@local/da-ravud";
inline constexpr std::string_view kDshNoProfile = "没找到配置档，先打开一次 DeepSeek Harness";

// The plug-in's files as the program carries them.
std::string_view dsh_plugin_index_js();
std::string_view dsh_plugin_package_json();
std::string_view dsh_plugin_patch();

// The plug-in folder, absolute.
std::filesystem::path dsh_plugin_folder(const std::filesystem::path& home);

// "配置档 <profile> 的 package.json 格式不认识"
std::string dsh_package_json_note(const std::string& profile);

// Writes the plug-in folder and installs the plug-in into every profile with a package.json.
// Success when at least one profile took it; otherwise the first profile's error text, or
// kDshNoProfile when no profile qualified.
Status install_dsh_plugin(const WriterContext& ctx);

// Takes the plug-in out of every profile and deletes the plug-in folder. Fails only when a
// package.json that names the plug-in cannot be locked, read, parsed or written.
Status remove_dsh_plugin(const WriterContext& ctx);

}  // namespace dure
