#pragma once
// The helper's desktop entries on a freedesktop desktop: launch at login (an autostart entry
// $XDG_CONFIG_HOME/autostart/ai.brastonvik.helper.desktop that runs the program with its
// argument) and its place among the applications. The program's path goes into the Exec line quoted
// by the Desktop Entry rules, so a path with blanks, quotes, "%" or CJK characters runs as it is
// and is never read as a command.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace dure {

// One Exec argument quoted by the Desktop Entry rules and escaped as a string value.
std::string desktop_exec_argument(const std::string& arg);

// The whole entry for the program and its argument.
std::string autostart_entry(const std::filesystem::path& program, const std::string& arg);

// The desktop's entry of the helper itself: its name in the applications menu, and the program
// that takes the helper's links (brastonvik://).
std::string application_entry(const std::filesystem::path& program);
// <data home>/applications/ai.brastonvik.helper.desktop (data home: $XDG_DATA_HOME, default
// ~/.local/share).
std::filesystem::path application_entry_file(const Settings& settings);
// Writes that entry for the program, whole, mode 0644; an entry of the same name there is
// replaced.
Status write_application_entry(const Settings& settings, const std::filesystem::path& program);

// <config home>/autostart/ai.brastonvik.helper.desktop (config home: $XDG_CONFIG_HOME, default
// ~/.config).
std::filesystem::path autostart_file(const Settings& settings);

// Whether the entry exists and is not switched off; none when it cannot be read.
std::optional<bool> autostart_enabled_at(const std::filesystem::path& file);
ShellResult set_autostart_at(const std::filesystem::path& file, bool on,
                             const std::filesystem::path& program, const std::string& arg);

}  // namespace dure
