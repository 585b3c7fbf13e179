/*
 * Picks a clipboard tool by searching PATH and the environment, then pipes the text into its
 * standard input. The choice is made afresh for each copy.
 */
#include "platform/clipboard.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/process.h"

namespace dure {

namespace {

bool executable_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::filesystem::path dir(rest.substr(0, colon));
    // An empty PATH element means the current folder: in /bin::/usr/bin the second element is read
    // as ".". A PATH that is set but empty is one such element.
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = dir / name;
    std::error_code ec;
    // The file type is tested too, since folders usually pass the X_OK test.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::vector<std::string> clipboard_tool() {
  if (executable_on_path("pbcopy")) return {"pbcopy"};
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && executable_on_path("wl-copy")) return {"wl-copy"};
  if (executable_on_path("xclip")) return {"xclip", "-selection", "clipboard"};
  if (executable_on_path("xsel")) return {"xsel", "--clipboard", "--input"};
  return {"pbcopy"};
}

Status copy_to_clipboard(const std::string& text) {
  ProcessSpec spec;
  spec.argv = clipboard_tool();
  spec.env = {{"LC_ALL", "en_US.UTF-8"}};
  spec.input = text;
  // xclip stays in the background to serve the selection, and could hold a captured output pipe
  // open after the copy is done.
  spec.capture_stdout = false;
  spec.capture_stderr = false;
  spec.timeout = std::chrono::seconds(10);
  // The runner waits for the child in every case, a failed write included: no zombie is left.
  ProcessResult r = run_process(spec);
  // Checked from the earliest step to the last, so the text names the first thing that failed.
  if (!r.started) return Status::fail("复制不了：" + r.start_error);
  if (!r.write_error.empty()) return Status::fail(r.write_error);
  if (!r.success()) return Status::fail("复制不了");
  return {};
}

}  // namespace dure
