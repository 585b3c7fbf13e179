/*
 * Runs copy_to_clipboard against programs the tests choose, by pointing PATH at a fake folder, an
 * empty one or one filled with small scripts. The environment is process-wide, so each change is
 * held by an EnvOverride that undoes it when the test body ends. Failure tests also check that no
 * child process is left behind.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace dure {
namespace {

using test::no_child_left;
using test::TempDir;

// The variable is restored when the test ends.
struct EnvOverride {
  std::string name;
  std::optional<std::string> old;
  EnvOverride(std::string n, const std::string& value) : name(std::move(n)) {
    // Copied before setenv runs, because the pointer from getenv may not survive a change to that
    // variable.
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

TEST(CopyToClipboard, AFailedWriteStillWaitsForTheTool) {
  TempDir dir;
  EnvOverride path("PATH", std::string(DURE_FAKEBIN) + ":" + std::getenv("PATH"));
  EnvOverride fail("DURE_FAKEBIN_FAIL", "pbcopy:noread");
  // More than a pipe holds, to a tool that ends without reading.
  EXPECT_EQ(copy_to_clipboard(std::string(4 << 20, 'k')).error(), "Broken pipe");
  EXPECT_TRUE(no_child_left());
}

TEST(CopyToClipboard, AToolThatCannotStart) {
  TempDir empty;
  // An empty folder as the whole PATH makes every tool lookup fail.
  EnvOverride path("PATH", empty.path().string());
  EXPECT_EQ(copy_to_clipboard("x").error(), "复制不了：No such file or directory");
  EXPECT_TRUE(no_child_left());
}

TEST(CopyToClipboard, UsesTheDesktopsOwnToolWhenThereIsNoPbcopy) {
  struct Case {
    std::vector<std::string> tools;
    const char* wayland;
    std::string argv;
  };
  // An installed wl-copy is not enough: with WAYLAND_DISPLAY empty, the third case passes it over
  // for xsel.
  for (const auto& c : std::vector<Case>{{{"xclip", "xsel"}, "", "xclip -selection clipboard"},
                                         {{"wl-copy", "xclip"}, "wayland-0", "wl-copy"},
                                         {{"wl-copy", "xsel"}, "", "xsel --clipboard --input"}}) {
    SCOPED_TRACE(c.argv);
    TempDir bin;
    for (const auto& tool : c.tools) {
      auto script = bin.path() / tool;
      // Records its argument list and its input beside itself.
      test::write_file(script, R"(#!/bin/sh
dir=$(/usr/bin/dirname "$0")
printf '%s' "$0" >"$dir/argv"
for a in "$@"; do printf ' %s' "$a" >>"$dir/argv"; done
/bin/cat >"$dir/stdin"
)");
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // Nothing else is on PATH, which is why the scripts call dirname and cat by absolute path.
    EnvOverride path("PATH", bin.path().string());
    EnvOverride wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_TRUE(copy_to_clipboard("文字").ok());
    // The script's $0 is its full path, so the folder is put before the whole expected line.
    EXPECT_EQ(test::read_file(bin.path() / "argv"), (bin.path() / c.argv).string());
    EXPECT_EQ(test::read_file(bin.path() / "stdin"), "文字");
  }
}

}  // namespace
}  // namespace dure
