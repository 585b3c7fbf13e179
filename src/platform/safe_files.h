#pragma once
// File operations that never leave a half-written file, never follow a planted link and never
// widen permissions: atomic replacement through a private temporary file, the helper's own state
// files (0600 in 0700 folders), and recursive removal that stays inside the tree it was given;
// and reading a file whole, with a missing file told apart from one that cannot be read.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dure {

// How a new file is put in place.
enum class Placement {
  replace,        // over whatever the target is now (rename)
  keep_existing,  // only when the target does not exist yet; an existing one is left alone
};

// Writes the bytes to a new temporary file beside the target (unique name, created exclusively,
// not following links, mode 0600), flushes it to disk, gives it `mode`, moves it onto the target
// and flushes the folder (best effort). Temporaries that processes now gone left in the folder are
// removed first. The folder must exist. Answers true when the file was placed, false when the
// placement is keep_existing and the target already existed; a failure leaves no temporary file
// behind.
Result<bool> place_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   mode_t mode, Placement placement = Placement::replace);
// As above with Placement::replace; `before_rename` runs once the temporary's bytes are on disk,
// right before it takes the target's name (the old file is still there then). When it fails, the
// temporary is removed and the target left as it was.
Result<bool> place_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   mode_t mode, const std::function<Status()>& before_rename);
// Both of the above in one, and a write that has just listed the folder can share that listing.
struct PlaceOptions {
  Placement placement = Placement::replace;
  std::function<Status()> before_rename;
  // The folder's names as the caller read them right before (list_folder): the stale temporaries
  // are looked for among these, the folder is not read again. None: it is read.
  const std::vector<std::string>* listed = nullptr;
};
Result<bool> place_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   mode_t mode, const PlaceOptions& options);

// While one lives on its thread, the folder flushes that follow placements on that thread are
// gathered and made when it ends, once per folder (into the enclosing batch, if any): a run
// that replaces several files in one folder flushes it once. Each file's bytes still reach the
// disk before it takes its name, so a crash leaves every file old or new; the new names are
// lasting once the batch has ended, so end it before telling anyone the files are written.
class FolderFlushBatch {
 public:
  FolderFlushBatch();
  ~FolderFlushBatch();
  FolderFlushBatch(const FolderFlushBatch&) = delete;
  FolderFlushBatch& operator=(const FolderFlushBatch&) = delete;
  void add(const std::filesystem::path& folder);

 private:
  FolderFlushBatch* outer_;
  std::vector<std::filesystem::path> folders_;
};

// How many folder flushes this process has made; for tests.
uint64_t folder_flushes_made();

// Creates the folder and every missing parent with the given bits (before the file-creation
// mask). Folders that already exist are left as they are.
Status create_folders(const std::filesystem::path& folder, mode_t mode);

// The helper's own state files: written whole and atomically, mode 0600 from creation (an
// existing file with wider bits ends up 0600 too), missing folders created 0700. A file of ours
// (not a link) that is 0600 and holds exactly the text already is left as it is.
Status write_private_file(const std::filesystem::path& path, std::string_view text);
Status create_private_folders(const std::filesystem::path& folder);

// Removes a file or a folder tree, at any depth with a few descriptors open at once. A symbolic
// link is removed itself, never followed, also inside the tree. A missing path is success.
Status remove_tree(const std::filesystem::path& path);

// remove_tree for a path the caller builds below a root it trusts (the home folder): only when the
// path lies strictly below the root and no folder between them is a symbolic link, so a planted
// link can never turn the removal towards another tree. A missing path (or folder on the way) is
// success; a link on the way is refused with ELOOP's text.
Status remove_tree_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Success when no folder from below `root` down to `path` itself is a symbolic link (missing
// ones count as none): what is written there stays where remove_tree_below can remove it again.
// A link is refused with ELOOP's text.
Status check_no_link_below(const std::filesystem::path& root, const std::filesystem::path& path);

// The file's bytes; nothing (and no error) when it does not exist, the system's error text when
// it cannot be opened or read. Only a regular file (links followed) of at most kMaxReadBytes is
// read: anything else (a FIFO, a device, a folder) is refused at once with kNotRegularFile, a
// larger file with kFileTooLarge. The mode is filled in when asked for.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path,
                                                   mode_t* mode = nullptr);
inline constexpr size_t kMaxReadBytes = size_t{64} << 20;
inline constexpr const char* kNotRegularFile = "不是普通文件";
inline constexpr const char* kFileTooLarge = "文件太大";

// The process that made a temporary of place_file_atomically, from its name
// ("<name>.tmp-<pid>-<n>"); none for any other name.
std::optional<pid_t> temporary_name_pid(std::string_view name);
// Removes the temporaries in the folder that processes now gone left behind: regular files of
// this user with that name, whose process no longer runs. place_file_atomically does it before
// every write in a folder.
void remove_stale_temporaries(const std::filesystem::path& folder);
// The same among names read from the folder before; each is looked at again before it is removed.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::vector<std::string>& names);

// The names in a folder, without "." and "..", read in one pass; the system's error text when it
// cannot be read. A write that needs the folder's entries at several steps reads them once.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

// The system's description of an errno value.
std::string system_error_text(int error_number);

}  // namespace dure
