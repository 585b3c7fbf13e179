#pragma once
// Client configuration files: the one way the helper changes another program's file (skip when
// unchanged, timestamped backup beside it, temporary file, rename, backup pruning), and reading
// such files and their backups.
//
// Writes of one file from several threads are serialised by a lock per real path; every write
// has a temporary file of its own, flushed before it is renamed into place, so the file is never
// partial. The backup is a second name (a hard link) of the old file, made right before that
// rename, so it keeps the old bytes without copying them; where hard links cannot be made it is a
// copy under a temporary name, flushed and renamed. Neither is ever partial.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/writer_context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

// The file's text: `default_text` when it is missing or holds only white space; one leading
// byte-order mark dropped. Other read failures and text that is not UTF-8 are errors
// (file_failure_text with kCannotRead).
Result<std::string> read_config_text(const std::filesystem::path& path,
                                     const std::string& default_text);
// The file as one JSON document; nothing when missing, blank, unreadable or not valid JSON.
std::optional<Json> read_json_file(const std::filesystem::path& path);
// Two-space indented JSON, members in stored order, UTF-8 as it is; no final line feed.
std::string to_pretty_json(const Json& value);

// Replaces the file's content (through symbolic links) with the text, as described above.
// Nothing happens when the file already holds exactly that text. Backups are named with the
// context's clock and judged clean with its API origin; its observer hears every step.
Status write_config_file(const std::filesystem::path& path, const std::string& text,
                         const WriterContext& ctx);
// The same with the process clock and no observer.
Status write_config_file(const std::filesystem::path& path, const std::string& text,
                         std::string_view api_origin);

// A file the helper owns whole inside a client's folder (nothing of the user's is in it): written
// with write_private_file, so a link planted at its name is replaced, never written through.
// Nothing is written when the file there already holds exactly the text.
Status write_owned_file(const std::filesystem::path& path, const std::string& text,
                        const WriterContext& ctx);

// What the user reads when an operation on a file fails: the file's name and what could not be
// done around the reason, "settings.json 读不了：Too many levels of symbolic links". The
// system's own description alone would not say which file or what went wrong with it.
std::string file_failure_text(const std::filesystem::path& path, std::string_view what,
                              std::string_view why);
inline constexpr std::string_view kCannotRead = "读不了";
inline constexpr std::string_view kCannotWrite = "写不了";
inline constexpr std::string_view kCannotBackUp = "备份不了";

std::filesystem::path path_with_suffix(const std::filesystem::path& path,
                                       const std::string& suffix);
// The file's backups "<name>.bak-bv-<seconds>", newest first.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& path);
std::optional<std::pair<uint64_t, std::filesystem::path>> parse_backup_entry(
    const std::filesystem::path& entry, const std::string& prefix);
// The text of the newest backup without ownership markers (the file before the helper's first
// change); nothing when every backup is marked or unreadable.
std::optional<std::string> find_clean_backup(const std::vector<std::filesystem::path>& backups,
                                             std::string_view api_origin);
// The clean backup of the file at `path`, parsed as JSON; nothing when there is none or it is not
// JSON (a blank clean backup counts as none).
std::optional<Json> clean_json_backup(const std::filesystem::path& path,
                                      std::string_view api_origin);

// Puts one member back from the clean backup, or removes it when the backup lacks it.
void restore_json_key(Json& object, const std::optional<Json>& backup, const std::string& key);
// Removes the object's own members whose value is an empty array.
void drop_empty_lists(Json& object);

// Parses one JSON document. The error is the parser's description without the part that quotes
// the input (a file may hold keys; parser messages reach the user and standard error).
Result<Json> parse_json_text(std::string_view text);
// "<file name> 解析不了：<description>"
std::string parse_failure_text(const std::filesystem::path& path, const std::string& description);
// Reads a client's JSON file for an edit: `default_text` stands for a missing or blank file.
// Fails with the read error or parse_failure_text.
Result<Json> load_json_config(const std::filesystem::path& path, const std::string& default_text);
// Writes a client's JSON file: to_pretty_json, one line feed, write_config_file.
Status save_json_config(const std::filesystem::path& path, const Json& value,
                        const WriterContext& ctx);

}  // namespace dure
