#pragma once
// Launch at login on a freedesktop desktop: an autostart entry
// $XDG_CONFIG_HOME/autostart/ai.brastonvik.helper.desktop that runs the program with its
// argument. The program's path goes into the Exec line quoted by the Desktop Entry rules, so a
// path with blanks, quotes or CJK characters runs as it is and is never read by a shell.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/settings.h"
#include "platform/shell.h"

namespace dure {

// One Exec argument quoted by the Desktop Entry rules and escaped as a string value.
std::string desktop_exec_argument(const std::string& arg);

// The whole entry for the program and its argument.
std::string autostart_entry(const std::filesystem::path& program, const std::string& arg);

// <config home>/autostart/ai.brastonvik.helper.desktop (config home: $XDG_CONFIG_HOME, default
// ~/.config).
std::filesystem::path autostart_file(const Settings& settings);

// Whether the entry exists and is not switched off; none when it cannot be read.
std::optional<bool> autostart_enabled_at(const std::filesystem::path& file);
ShellResult set_autostart_at(const std::filesystem::path& file, bool on,
                             const std::filesystem::path& program, const std::string& arg);

}  // namespace dure
