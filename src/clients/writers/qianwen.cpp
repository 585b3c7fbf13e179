/*
 * Builds a patched copy of Qianwen's agent engine in the launch folder and writes the launch
 * settings next to it. Apply stamps the archive, reads one entry out of it, makes three text
 * replacements and stores the result as bundle.cjs; env.json follows, carrying that stamp together
 * with the main set's key, models and endpoint. Read looks at env.json alone, and restore deletes
 * the whole folder. A failure on the way comes back as one of the fixed texts below or as a file
 * error.
 */
#include "clients/writers/qianwen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "clients/config_files.h"
#include "clients/writers/kit.h"
#include "platform/safe_files.h"
#include "platform/utf8.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoApp = "没找到千问，装好再来";
constexpr std::string_view kNoEngine = "这一版千问里没找到智能体引擎，DUre还接不了它";
// Covers two failures that patch_qianwen_bundle does not tell apart: an archive that cannot be
// read as expected, and an engine in which a search text is missing or repeated.
constexpr std::string_view kVersionMoved =
    "千问更新了，DUre还没跟上这个版本：先直接打开千问用它自带的模型，等 DUre更新";
constexpr std::string_view kRestored =
    "千问恢复好了：以后从哪儿打开都是原版。正开着的话退出重开一下";
constexpr std::string_view kLinkedApply =
    "~/.brastonvik/qianwen 是个链接（或在链接里），DUre 不往链接里写：把链接删掉再点接入";
constexpr std::string_view kLinkedRestore =
    "~/.brastonvik/qianwen 是个链接（或在链接里），DUre 没删它：从 DUre 首页打开的千问还走 "
    "Brastonvik，把链接删掉才算恢复";

// Neither the archive's index nor the engine may be larger than this.
constexpr uint64_t kMaxArchivePart = 64ull << 20;
// A byte offset as the archive writes it: decimal digits only, at most 20 of them.
constexpr size_t kMaxOffsetDigits = 20;

// Both views point at string literals in kReplacements, so they stay valid for the whole run.
struct Replacement {
  std::string_view search;
  std::string_view replacement;
};

// With both QWEN_AGENT_API and QWEN_AGENT_API_KEY set the engine leaves the app's own model
// service alone; a model the service does not offer becomes QWEN_AGENT_MODEL; the model list shows
// the models of QWEN_AGENT_MODELS.
constexpr Replacement kReplacements[] = {
    {R"QW(function isInternalLlmEnabled(){return nonEmpty("1")!==void 0})QW",
     R"QW(function isInternalLlmEnabled(){return env("QWEN_AGENT_API")&&env("QWEN_AGENT_API_KEY")?!1:nonEmpty("1")!==void 0})QW"},
    {R"QW(function bindingModelWithId(modelId,getRuntimeConfig=readDefaultAgentRuntimeConfig){let b=getBinding(getRuntimeConfig);if(!b)return;)QW",
     R"QW(function bindingModelWithId(modelId,getRuntimeConfig=readDefaultAgentRuntimeConfig){let b=getBinding(getRuntimeConfig);if(!b)return;if(env("QWEN_AGENT_API")&&env("QWEN_AGENT_API_KEY")&&!(env("QWEN_AGENT_MODELS")??"").split(",").includes(modelId))modelId=env("QWEN_AGENT_MODEL")??modelId;)QW"},
    {R"QW(let configuredModel=getDefaultModel(getRuntimeConfig);result4=toModelsListResult(configuredModel?[{id:configuredModel.id,label:configuredModel.name,description:"",coefficient:"",input:[...configuredModel.input]}]:[]))QW",
     R"QW(let configuredModel=getDefaultModel(getRuntimeConfig),bvModels=(env("QWEN_AGENT_MODELS")??"").split(",").filter(Boolean).map((id)=>getBoundModelById(id,getRuntimeConfig)).filter(Boolean);result4=toModelsListResult((bvModels.length?bvModels:configuredModel?[configuredModel]:[]).map((m)=>({id:m.id,label:m.name,description:"",coefficient:"",input:[...m.input]}))))QW"},
};
// The lengths are pinned at compile time: a character lost or added in a literal stops the build.
// An edit that keeps the length still passes, so the content needs its own check.
static_assert(kReplacements[0].search.size() == 62 && kReplacements[0].replacement.size() == 114);
static_assert(kReplacements[1].search.size() == 132 && kReplacements[1].replacement.size() == 287);
static_assert(kReplacements[2].search.size() == 216 && kReplacements[2].replacement.size() == 362);

// A 64-bit value has at most 20 digits, so the 24-byte buffer cannot run out and the error code
// needs no test.
std::string decimal(uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

// An open regular file, closed when the object goes.
class OpenFile {
 public:
  // O_NONBLOCK keeps the open from hanging when the path is a named pipe without a writer. The
  // type is then checked on the descriptor, not the path, so the file that was checked is the file
  // that is read.
  explicit OpenFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
      size_ = static_cast<uint64_t>(st.st_size);
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Exactly `count` bytes at `at`, which must lie wholly inside the file.
  std::optional<std::string> read(uint64_t at, uint64_t count) const {
    // The count is compared first so that the subtraction cannot wrap below zero. With 100 bytes
    // in the file and 16 wanted, position 84 is accepted and 85 refused.
    if (!size_ || count > *size_ || at > *size_ - count) return std::nullopt;
    std::string out(static_cast<size_t>(count), '\0');
    size_t done = 0;
    while (done < out.size()) {
      // One pread may deliver less than asked, so the loop goes on from what it has. An
      // interrupted call is repeated; end of file, as when the file shrank after its size was
      // taken, gives no result rather than a short one.
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    return out;
  }

 private:
  int fd_;
  // Stays empty when the open failed or the path is no regular file, which makes read() refuse
  // every request without touching the descriptor.
  std::optional<uint64_t> size_;
};

// The caller must make sure that four bytes exist from `at`. The bytes 10 02 00 00 (hex) give
// 0x210, or 528; the cast through unsigned char keeps bytes of 0x80 and above from spreading their
// sign bit.
uint32_t little_endian_u32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// Accepts null and answers null, so lookups can be nested and tested once at the end.
const Json* member(const Json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<uint64_t> offset_value(const Json& offset) {
  if (!offset.is_string()) return std::nullopt;
  const std::string& text = offset.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxOffsetDigits) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Twenty digits can still exceed 64 bits: 18446744073709551616 passes the digit check above and
  // is refused here as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The engine's text from the archive: every size and position checked against the file before it
// is read, nothing larger than 64 MiB allocated.
std::optional<std::string> read_engine(const fs::path& archive) {
  const OpenFile file(archive);
  const std::optional<std::string> head = file.read(0, 16);
  if (!head) return std::nullopt;
  // Held in 64 bits so that adding 8 further down cannot wrap, whatever the four bytes say.
  const uint64_t header_size = little_endian_u32(*head, 4);
  const uint64_t index_size = little_endian_u32(*head, 12);
  if (index_size > kMaxArchivePart) return std::nullopt;
  const std::optional<std::string> index_text = file.read(16, index_size);
  if (!index_text) return std::nullopt;
  const Result<Json> index = parse_json_text(*index_text);
  if (!index) return std::nullopt;

  // A missing step anywhere on this path ends in a null entry, and with it null size and offset,
  // which the next test turns away.
  const Json* entry =
      member(member(member(member(&*index, "files"), "engine"), "files"), "bundle.cjs");
  const Json* size = member(entry, "size");
  const Json* offset = member(entry, "offset");
  // A whole number of at least 0 reads as unsigned; a sign or a fraction does not.
  if (!size || !offset || !size->is_number_unsigned()) return std::nullopt;
  const uint64_t length = size->get<uint64_t>();
  if (length > kMaxArchivePart) return std::nullopt;
  const std::optional<uint64_t> position = offset_value(*offset);
  // Entry offsets count from the end of the header, not from the start of the file. With a header
  // size of 1000 the data starts at 1008, and an entry at offset "200" is read from 1208. The test
  // below rules out an overflow before the two are added.
  const uint64_t data_start = 8 + header_size;
  if (!position || *position > UINT64_MAX - data_start) return std::nullopt;

  std::optional<std::string> text = file.read(data_start + *position, length);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// The text with each search text replaced; none unless each occurs exactly once at its turn.
std::optional<std::string> patched_engine(std::string text) {
  // Each search runs on the text as the earlier replacements left it, so the order of the table
  // matters. Looking again from one byte further on also finds an overlapping second match. A
  // failure at any turn discards the whole text, including replacements already made.
  for (const Replacement& r : kReplacements) {
    const size_t at = text.find(r.search);
    if (at == std::string::npos || text.find(r.search, at + 1) != std::string::npos)
      return std::nullopt;
    text.replace(at, r.search.size(), r.replacement);
  }
  return text;
}

// Apply writes into the launch folder only where restore can remove it again: restore never
// follows a link, so nothing is written through one either.
bool launch_folder_is_ours(const fs::path& home) {
  return check_no_link_below(home, qianwen_launch_folder(home)).ok();
}

}  // namespace

fs::path qianwen_launch_folder(const fs::path& home) { return home / ".brastonvik/qianwen"; }
fs::path qianwen_bundle_path(const fs::path& home) {
  return qianwen_launch_folder(home) / "bundle.cjs";
}
fs::path qianwen_env_path(const fs::path& home) { return qianwen_launch_folder(home) / "env.json"; }

fs::path qianwen_archive(const fs::path& program) {
  return program.parent_path() / kQianwenArchive;
}

// stat follows links, so the stamp describes the file a link leads to. A file of 1000 bytes
// changed at second 1700000000 gives "1000:1700000000:2".
std::optional<std::string> file_stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0 || st.st_size < 0)
    return std::nullopt;
  return decimal(static_cast<uint64_t>(st.st_size)) + ":" +
         decimal(static_cast<uint64_t>(st.st_mtim.tv_sec)) + ":2";
}

Result<std::string> patch_qianwen_bundle(const fs::path& home,
                                         const std::optional<fs::path>& program) {
  using R = Result<std::string>;
  if (!program) return R::fail(std::string(kNoApp));
  const fs::path archive = qianwen_archive(*program);
  // Taken before the archive is read: should the archive be replaced in between, the stamp belongs
  // to the older one and will differ from the new file's, instead of vouching for an engine that
  // was never copied.
  std::optional<std::string> stamp = file_stamp(archive);
  if (!stamp) return R::fail(std::string(kNoEngine));
  std::optional<std::string> engine = read_engine(archive);
  if (engine) engine = patched_engine(std::move(*engine));
  if (!engine) return R::fail(std::string(kVersionMoved));
  // Checked after the engine is ready and before anything is written, so a failure up to here
  // leaves the previous bundle.cjs as it was.
  if (!launch_folder_is_ours(home)) return R::fail(std::string(kLinkedApply));
  // Written whole and renamed into place: a launch at the same moment finds the old engine or
  // the new one, never a part.
  if (Status written = write_private_file(qianwen_bundle_path(home), *engine); !written)
    return R::fail(file_failure_text(qianwen_bundle_path(home), kCannotWrite, written.error()));
  return std::move(*stamp);
}

Status write_qianwen_env(const fs::path& home, const std::string& key, const std::string& model,
                         const std::vector<std::string>& models, const std::string& stamp,
                         const std::string& base) {
  Json env = Json::object();
  env["key"] = key;
  env["model"] = model;
  env["models"] = models;
  env["sig"] = stamp;
  env["base"] = base;
  // Checked here as well because this function can be called without patch_qianwen_bundle having
  // run.
  if (!launch_folder_is_ours(home)) return Status::fail(std::string(kLinkedApply));
  // The key is in it: the file is the owner's alone from the moment it exists.
  Status written = write_private_file(qianwen_env_path(home), to_json_text(env));
  if (!written)
    return Status::fail(file_failure_text(qianwen_env_path(home), kCannotWrite, written.error()));
  return written;
}

Result<std::string> qianwen_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  // Only the main set is written, since env.json holds a single key. at() throws when the index is
  // out of range, so the setup must name an existing main set.
  const SetupKey& main = setup.keys.at(setup.main);
  // The engine comes first because its stamp goes into env.json. If it fails, an env.json from an
  // earlier apply stays untouched.
  Result<std::string> stamp = patch_qianwen_bundle(home, ctx.program_of("qianwen"));
  if (!stamp) return R::fail(stamp.error());
  if (Status written = write_qianwen_env(home, main.key, main.default_model, default_first(main),
                                         *stamp, openai_base_for(ctx, main));
      !written)
    return R::fail(written.error());
  return "模型 " + main.default_model +
         "。在 DUre 首页点千问的图标打开，它「任务」里的智能体才走 "
         "Brastonvik；自己从应用程序菜单打开的还是原版。千问正开着的话，先完全退出（按 "
         "Ctrl+Q）再从这里"
         "打开；普通聊天不受影响";
}

std::vector<KeyUse> qianwen_read(const WriterContext& ctx) {
  std::optional<Json> env = read_json_file(qianwen_env_path(ctx.home));
  if (!env || !env->is_object()) return {};
  std::optional<std::string> key = text_member(*env, "key");
  if (!key) return {};
  const Json* models = find_member(*env, "models");
  // A launch file with a key but no usable model list still counts as one model, so the key is
  // reported with a count of at least 1.
  const uint64_t count = models && models->is_array() && !models->empty() ? models->size() : 1;
  return {KeyUse{std::move(*key), count}};
}

Result<std::string> qianwen_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const fs::path folder = qianwen_launch_folder(home);
  if (!launch_folder_is_ours(home)) return R::fail(std::string(kLinkedRestore));
  struct stat st;
  // lstat looks at the folder itself, not at a link's target. When the folder is absent there is
  // nothing to remove and restore succeeds, so it can be repeated.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    if (Status removed = remove_tree_below(home, folder); !removed)
      return R::fail(file_failure_text(folder, "删不掉", removed.error()));
  return std::string(kRestored);
}

}  // namespace dure
