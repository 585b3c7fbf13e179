#pragma once
// The clipboard through the system's clipboard tool, run as a child process.
#include <string>
#include <vector>

#include "platform/result.h"

namespace dure {

// The tool's command line: "pbcopy" when it is on PATH; a Linux desktop has none, so its own
// tools stand in when present (wl-copy under Wayland, then xclip, then xsel); else "pbcopy",
// whose failure to start is then the error shown.
std::vector<std::string> clipboard_tool();

// Puts the text on the clipboard through the tool.
Status copy_to_clipboard(const std::string& text);

}  // namespace dure
