#pragma once
// The self-update. The manifest at the update endpoint names the newest version, the address of
// its archive (a gzip-compressed tar of the bundle folder's content) and the Base64 of the
// archive's minisign signature. A newer version than the running one, not installed yet by this
// process, is downloaded beside the bundle, checked against the built-in key (the signature's
// trusted comment must name that version and the archive's file name), unpacked into a staging
// folder and swapped in for the bundle; any failure puts the old bundle back and leaves no
// temporary file. The running process stays the old version until it restarts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/result.h"

namespace dure {

struct UpdateOutcome {
  enum class Kind { Installed, Nothing, Failed };
  Kind kind = Kind::Failed;
  std::string version;  // Installed: the version now in the bundle
  std::string reason;   // Failed: why, for tests; never shown or logged
  bool installed() const { return kind == Kind::Installed; }
};

// The size limits of what is downloaded.
inline constexpr uint64_t kMaxManifestBytes = 64 * 1024;
inline constexpr uint64_t kMaxArchiveBytes = 256ull << 20;

// Compares two semantic versions ("1.2.3", "1.2.3-rc.1", build metadata ignored): negative, zero
// or positive; none when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Asks the manifest and installs a newer version into the bundle of the running executable.
UpdateOutcome update_task(App& app);
// The same for the bundle around a given executable path.
UpdateOutcome update_task(App& app, const std::filesystem::path& executable);

// The points of the swap an observer hears; a test stops the process at one to act out a kill.
enum class SwapStep {
  staged,   // the new bundle is unpacked and checked beside the old one
  swapped,  // the new bundle has the bundle's name; the old one is still beside it
};
struct SwapOptions {
  std::function<void(SwapStep)> observe;
  // False acts as a file system that refuses to exchange two names in one step.
  bool exchange = true;
};

// Why an update is not installed on a file system that cannot exchange two names in one step.
inline constexpr const char* kNoOneStepSwap =
    "这个磁盘不能一步换掉整个程序文件夹，换到一半断电或被关掉的话 DUre 会打不开，所以没有自动更新："
    "请到官网下载新版";

// Unpacks a verified archive beside the bundle and swaps it in, in one step: where the file
// system cannot exchange two names it refuses with kNoOneStepSwap. On failure the bundle is as it
// was and the staging folder is gone.
Status install_bundle_archive(const std::filesystem::path& bundle,
                              const std::filesystem::path& archive,
                              const SwapOptions& options = {});

// What an interrupted update left beside the bundle: a swap of an earlier version cut short
// between its two renames left the old bundle under ".<name>.old-update" and nothing at its name,
// which is put back; the download, the staging folder and an old bundle beside a bundle in place
// are removed.
void recover_interrupted_update(const std::filesystem::path& bundle);

}  // namespace dure
