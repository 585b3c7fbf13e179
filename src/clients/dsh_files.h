#pragma once
// DeepSeek Harness's own convention for changing its files: a lock file beside the file while
// one writer changes it (the harness, the helper's apply, restore and start-up repair all honour
// it), and YAML reading and writing that keep the file's leading comment lines and its "!!js"
// tags.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "clients/formats/yaml_doc.h"
#include "clients/writer_context.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace dure {

inline constexpr std::string_view kDshBusy = "它的设置文件正被别的程序改着，等半分钟再来";

// Takes "<file>.lock" (created exclusively, the process id inside), runs the step and removes the
// lock again. A held lock is waited for, polling every 100 ms, for at most 5 s (then kDshBusy and
// the step does not run); a lock whose modification time is more than 30 s old, or more than a
// minute in the future, is taken over.
// A lock that cannot be created for another reason gives that error's text.
Status with_dsh_lock(const std::filesystem::path& file, const std::function<Status()>& step,
                     Clock& time = clock());

// What happened to a lock judged stale.
enum class LockTakeover {
  removed,     // it was the file judged stale, and it is gone
  vanished,    // nothing stood at the lock's name any more
  put_back,    // a fresh lock had replaced it; that one is back in place
  left_alone,  // a fresh lock had replaced it and yet another took the name: that one stays
};
// Takes a lock judged stale out of the way without ever removing a fresh one: the lock is moved
// to a unique name, and only when the moved file is still the one judged (device, inode and
// modification time) is it deleted; anything else goes back under the lock's name with link(),
// which never replaces a lock taken meanwhile.
LockTakeover take_over_stale_lock(const std::filesystem::path& lock, const struct stat& judged);

// A YAML file as read for an edit: its text (the default text for a missing or blank file) and
// its value.
struct DshYaml {
  std::string text;
  YamlValue value;
};

// Reads the file with its "!!js" tags protected (comment lines stay as they are). An empty
// document reads as the default text's value. Fails with the read error or
// "<file name> 解析不了：<description>".
Result<DshYaml> read_dsh_yaml(const std::filesystem::path& path, const std::string& default_text);

// The leading comment lines of a text: from a first line beginning with "#" up to the first line
// that is empty or does not begin with "#", each ended by a line feed.
std::string dsh_yaml_header(std::string_view text);

// Writes the value as YAML with the comment and blank lines of the text as read kept in place
// (else only its header), with its tags back as "!!js", through write_config_file.
Status write_dsh_yaml(const WriterContext& ctx, const std::filesystem::path& path,
                      std::string_view text_as_read, const YamlValue& value);

}  // namespace dure
