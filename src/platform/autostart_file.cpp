#include "platform/autostart_file.h"

#include <fstream>

#include "platform/safe_files.h"

namespace dure {

std::string desktop_exec_argument(const std::string& arg) {
  // Quoted whole; inside the quotes ", `, $ and \ take a backslash. "%" is a field code unless
  // doubled.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec value is a string value: its own escapes come first when it is read.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// GIO looks for an entry's program before it expands the field codes, so a program whose path
// holds "%" (written "%%") is never found and the whole entry is refused. The shell, which is
// found everywhere, starts such a program then: the path reaches it expanded, as its $0, which it
// runs without reading it as a command.
std::string program_words(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (path.find('%') == std::string::npos) return desktop_exec_argument(path);
  return "/bin/sh -c " + desktop_exec_argument("exec \"$0\" \"$@\"") + " " +
         desktop_exec_argument(path);
}

std::string entry_head(const std::filesystem::path& program, const std::string& arg) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kDisplayName) +
         "\n"
         "Exec=" +
         program_words(program) + " " + arg +
         "\n"
         "Terminal=false\n";
}

}  // namespace

std::string autostart_entry(const std::filesystem::path& program, const std::string& arg) {
  return entry_head(program, arg) + "X-GNOME-Autostart-enabled=true\n";
}

std::string application_entry(const std::filesystem::path& program) {
  return entry_head(program, "%u") + "Comment=" + kProductName +
         "\n"
         "Categories=Utility;\n"
         "MimeType=x-scheme-handler/brastonvik;\n"
         "StartupNotify=false\n";
}

std::filesystem::path application_entry_file(const Settings& settings) {
  std::filesystem::path base = settings.data_home;
  if (base.empty()) base = settings.home / ".local" / "share";
  return base / "applications" / (std::string(kBundleId) + ".desktop");
}

Status write_application_entry(const Settings& settings, const std::filesystem::path& program) {
  if (settings.data_home.empty() && settings.home.empty()) return Status::fail("找不到用户目录");
  const std::filesystem::path file = application_entry_file(settings);
  if (Status made = create_folders(file.parent_path(), 0755); !made) return made;
  auto placed = place_file_atomically(file, application_entry(program), 0644);
  if (!placed) return Status::fail(placed.error());
  return Status();
}

std::filesystem::path autostart_file(const Settings& settings) {
  std::filesystem::path base = settings.config_home;
  if (base.empty()) base = settings.home / ".config";
  return base / "autostart" / (std::string(kBundleId) + ".desktop");
}

std::optional<bool> autostart_enabled_at(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return std::nullopt;
    return false;
  }
  std::ifstream in(file);
  if (!in) return std::nullopt;
  for (std::string line; std::getline(in, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

ShellResult set_autostart_at(const std::filesystem::path& file, bool on,
                             const std::filesystem::path& program, const std::string& arg) {
  std::error_code ec;
  if (!on) {
    std::filesystem::remove(file, ec);
    if (ec) return ShellResult::failure(ec.message());
    return ShellResult::success();
  }
  if (program.empty()) return ShellResult::failure("找不到程序自己的路径");
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ShellResult::failure(ec.message());
  auto placed = place_file_atomically(file, autostart_entry(program, arg), 0644);
  if (!placed) return ShellResult::failure(placed.error());
  return ShellResult::success();
}

}  // namespace dure
