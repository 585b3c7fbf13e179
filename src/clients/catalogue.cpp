/*
 * Builds the client table once and answers lookups, key reads and list entries from it. Each row
 * is written as a Row and moved into a Client kept for the life of the process, so pointers to
 * rows stay valid. Key reads go through a memo per client under one mutex: an answer is reused
 * while the home folder, the service address and the stamps of the files looked at are unchanged.
 * ScopedClientOperations edits a row in place and clears that memo when it starts and when it
 * ends, so an answer kept from one reader is not given for another.
 */
#include "clients/catalogue.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "clients/launcher.h"
#include "clients/manual_clients.h"
#include "clients/writers/claude_code.h"
#include "clients/writers/claude_desktop.h"
#include "clients/writers/codex.h"
#include "clients/writers/dsh.h"
#include "clients/writers/hermes.h"
#include "clients/writers/opencode.h"
#include "clients/writers/pi.h"
#include "clients/writers/qianwen.h"
#include "clients/writers/workbuddy.h"
#include "clients/writers/zcode.h"
#include "platform/file_stamps.h"

namespace dure {

namespace {

// The table below fills these fields by position, so a new field or a change of order has to be
// made in the rows as well. Several neighbours are plain strings, and swapping two of them would
// still compile.
struct Row {
  const char* id;
  const char* name;
  const char* about;
  const char* download;
  const char* dir;
  const char* bundle;
  const char* cli;
  bool multi;
  // No value means the client is not set up by hand. An empty string still marks it as set up by
  // hand, only without a link that opens it, as in the cursor row.
  std::optional<std::string> manual;
  // Rows that list three operations, such as claude-desktop and qianwen, leave repair at its
  // default.
  ClientOperations ops;
  ClientTraits traits;
};

// Takes the row by value so that its operations and traits can be moved out. A field added to Row
// reaches the rest of the helper only if it is carried over here too.
Client client_of(Row r) {
  Client c;
  c.id = r.id;
  c.name = r.name;
  c.about = r.about;
  c.download = r.download;
  c.dir = r.dir;
  c.bundle = r.bundle;
  c.cli = r.cli;
  c.apply = std::move(r.ops.apply);
  c.read = std::move(r.ops.read);
  c.restore = std::move(r.ops.restore);
  c.repair = std::move(r.ops.repair);
  c.manual = std::move(r.manual);
  c.multi = r.multi;
  c.traits = std::move(r.traits);
  return c;
}

// The static is built on the first call, once even with several threads, and is never freed, so
// rows can still be used by code that runs during exit. After that, only ScopedClientOperations
// writes to it.
std::vector<Client>& mutable_catalogue() {
  static auto* rows = [] {
    // Each row carries its own writer's operations; a row without a writer is not_connectable.
    std::vector<Row> table = {
        {"dsh",
         "DeepSeek Harness",
         "DeepSeek 官方出品的桌面智能体",
         "https://www.deepseek.com/harness",
         ".dsh",
         "com.deepseek.dsh",
         "",
         true,
         std::nullopt,
         {dsh_apply, dsh_read, dsh_restore, dsh_repair()},
         {.short_name = "DeepSeek",
          .hooks = {.reports = true, .needs_session = false, .errors = HookErrors::plugin_events},
          .windows_order = 6,
          .image_order = 1,
          .listed_when_missing = false}},
        {"zcode",
         "ZCode",
         "智谱出品，多个智能体协作写代码",
         "https://zcode.z.ai/download",
         ".zcode",
         "dev.zcode.app",
         "",
         true,
         std::nullopt,
         {zcode_apply, zcode_read, zcode_restore, zcode_repair()},
         {.hooks = {.reports = true}, .windows_order = 1, .image_order = 2}},
        {"workbuddy",
         "WorkBuddy",
         "腾讯出品的 AI 办公助手",
         "https://www.codebuddy.cn/work/",
         ".workbuddy",
         "com.tencent.workbuddy.mac",
         "",
         true,
         std::nullopt,
         {workbuddy_apply, workbuddy_read, workbuddy_restore, workbuddy_repair()},
         {.hooks = {.reports = true, .errors = HookErrors::stopped_turn},
          .windows_order = 2,
          .image_order = 3}},
        {"pi",
         "pi",
         "极简开源的终端编程智能体",
         "https://pi.dev",
         ".pi/agent",
         "",
         "pi",
         true,
         std::nullopt,
         {pi_apply, pi_read, pi_restore, pi_repair()},
         {.windows_order = 3, .image_order = 7}},
        {"opencode",
         "OpenCode",
         "开源的编程智能体，终端版和桌面版共用一份配置",
         "https://opencode.ai/download",
         ".config/opencode",
         "ai.opencode.desktop",
         "opencode",
         true,
         std::nullopt,
         {opencode_apply, opencode_read, opencode_restore, opencode_repair()},
         {.identity = {{"ai.opencode.desktop.desktop", "OpenCode.desktop",
                        "opencode-desktop.desktop"},
                       {"OpenCode", "opencode-desktop"},
                       {"opencode-desktop"}},
          .image_order = 8,
          .needs_command = true}},
        {"codex",
         "Codex",
         "OpenAI 出品的编程智能体，装好后名字叫 ChatGPT",
         "https://openai.com/codex/",
         ".codex",
         "com.openai.codex",
         "codex",
         false,
         std::nullopt,
         {codex_apply, codex_read, codex_restore, codex_repair()},
         {.windows_order = 4,
          .image_order = 4,
          .download_note =
              "装好后先别登录：回这里点 Codex 的「接入」，接好再打开。已经让你登录了就直接关掉它"}},
        {"claude",
         "Claude Code",
         "Anthropic 出品的终端编程智能体",
         "/guide/clients/#claude-code",
         ".claude",
         "",
         "claude",
         false,
         std::nullopt,
         {claude_apply, claude_read, claude_restore, claude_repair()},
         {.launch_dir = "Brastonvik",
          .hooks = {.reports = true},
          .windows_order = 5,
          .image_order = 5}},
        {"claude-desktop",
         "Claude 桌面版",
         "Anthropic 官方桌面应用，聊天和写代码都在里面，只能用 Claude 模型",
         "https://claude.ai/download",
         ".config/Claude",
         "com.anthropic.claudefordesktop",
         "",
         false,
         std::nullopt,
         {claude_desktop_apply, claude_desktop_read, claude_desktop_restore},
         {.identity = {{"claude-desktop.desktop"}, {"Claude"}, {"claude-desktop"}},
          .counts_as = "claude",
          .takes_official = false}},
        {"hermes",
         "Hermes",
         "Nous 出品，越用越聪明的智能体",
         "https://hermes-agent.nousresearch.com/",
         ".hermes",
         "com.nousresearch.hermes",
         "hermes",
         true,
         std::nullopt,
         {hermes_apply, hermes_read, hermes_restore, hermes_repair()},
         // Hermes runs as a Python program: this is what its command line holds.
         {.windows_order = 7, .image_order = 6, .running_mark = "hermes_bootstrap"}},
        {"qianwen",
         "千问",
         "阿里出品，带智能体的千问桌面版",
         "https://www.qianwen.com/download",
         "Applications/Qianwen.app",
         "com.alibaba.tongyi",
         "",
         false,
         std::nullopt,
         {qianwen_apply, qianwen_read, qianwen_restore},
         {.launch = launch_connected_qianwen}},
        {"trae",
         "Trae",
         "字节出品，内置智能体的 AI IDE",
         "https://www.trae.cn/download",
         ".trae-cn",
         "cn.trae.app",
         "",
         true,
         std::string("trae-cn://"),
         {apply_manual, read_manual, restore_trae},
         {.identity = {{"trae.desktop", "trae-cn.desktop"},
                       {"Trae", "Trae CN"},
                       {"trae", "trae-cn"}},
          .guide_mcp = guide_mcp_trae}},
        {"qoder",
         "Qoder",
         "阿里出品，智能体自主完成编程任务",
         "https://qoder.com/download",
         ".config/com.qoder.app.stable",
         "com.qoder.app",
         "",
         true,
         std::string(),
         {apply_manual, read_manual, restore_qoder},
         {.identity = {{"qoder.desktop"}, {"Qoder"}, {"qoder"}},
          .guide_mcp = guide_mcp_qoder,
          .shares = {"qoder-cn"}}},
        {"qoder-cn",
         "Qoder CN",
         "Qoder 国内版，阿里出品，智能体自主完成编程任务",
         "https://qoder.com/zh/download",
         ".config/com.qodercn.app.stable",
         "com.qodercn.app",
         "",
         true,
         std::string(),
         {apply_manual, read_manual, restore_qoder_cn},
         {.identity = {{"qoder-cn.desktop"}, {"Qoder CN"}, {"qoder-cn"}},
          .guide_mcp = guide_mcp_qoder,
          .guide = "qoder",
          .shares = {"qoder"}}},
        {"cursor",
         "Cursor",
         "AI 编辑器，接 Brastonvik 要它的付费会员",
         "https://cursor.com/download",
         ".config/Cursor",
         "com.todesktop.230313mzl4w4u92",
         "",
         false,
         std::string(),
         {apply_manual, read_manual, restore_cursor},
         {.identity = {{"cursor.desktop"}, {"Cursor"}, {"cursor"}}, .guide_mcp = guide_mcp_cursor}},
        {"ima",
         "ima.copilot",
         "腾讯出品，知识库加智能体的 AI 工作台",
         "https://ima.qq.com/",
         ".config/com.tencent.imamac",
         "com.tencent.imamac",
         "",
         true,
         std::string(),
         {apply_manual, read_manual, restore_ima},
         {.short_name = "ima"}},
    };
    auto* out = new std::vector<Client>;
    for (Row& r : table) out->push_back(client_of(std::move(r)));
    return out;
  }();
  return *rows;
}

}  // namespace

const std::vector<Client>& CLIENTS() { return mutable_catalogue(); }

// The pointer leads into the catalogue itself and is not the caller's to free. Ids are compared
// byte for byte: "codex" is found, "Codex" is not.
const Client* find_client(const std::string& id) {
  for (const auto& c : CLIENTS())
    if (c.id == id) return &c;
  return nullptr;
}

// The claude row's "/guide/clients/#claude-code" is appended to website_origin as it stands, with
// no slash added or removed. An empty address, or one starting with anything else, comes back
// unchanged.
std::string download_address(const Client& row, const Settings& settings) {
  if (!row.download.empty() && row.download[0] == '/')
    return settings.website_origin + row.download;
  return row.download;
}

namespace {

// The last keys read per client, with what the reader looked at: `clients` runs every few
// seconds, and a client's files are read again only when one of them changed.
struct ReadMemo {
  // Home and API origin are compared before a reuse, because the same client read for another home
  // or service can give other keys.
  std::filesystem::path home;
  std::string api_origin;
  StampedPaths looks;
  std::vector<KeyUse> keys;
};

// Guards the map from read_memos(). It is held for the lookup and for the store but not while a
// reader runs, so a slow read does not hold up other clients. Two threads may then read the same
// client, and the later store wins.
std::mutex memo_mu;
std::map<std::string, ReadMemo>& read_memos() {
  static auto* memos = new std::map<std::string, ReadMemo>;
  return *memos;
}

// Keeps the order of first appearance: A with 2 models, B with 1 and A with 3 become A with 5 and
// B with 1. Only the count of a repeat is carried over.
std::vector<KeyUse> merged_keys(std::vector<KeyUse> uses) {
  std::vector<KeyUse> out;
  for (auto& use : uses) {
    bool merged = false;
    for (auto& seen : out) {
      if (seen.key == use.key) {
        seen.models += use.models;
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back(std::move(use));
  }
  return out;
}

}  // namespace

std::vector<KeyUse> read_client_keys(const Client& row, const WriterContext& ctx) {
  if (!row.read) return {};
  {
    std::lock_guard<std::mutex> lock(memo_mu);
    auto& memos = read_memos();
    auto it = memos.find(row.id);
    if (it != memos.end()) {
      const ReadMemo& m = it->second;
      if (m.home == ctx.home && m.api_origin == ctx.api.anthropic() && unchanged_since(m.looks))
        return m.keys;
      // A stale memo goes at once, so that no old answer stays behind when the new read turns out
      // not to be reusable.
      memos.erase(it);
    }
  }
  // Has to exist before the reader runs, since it gathers the files looked at during that call.
  FileLookRecord record;
  std::vector<KeyUse> keys = merged_keys(row.read(ctx));
  // A reader that looked at no file answers from something else: it is asked every time.
  if (record.reusable() && !record.looks().empty()) {
    std::lock_guard<std::mutex> lock(memo_mu);
    read_memos()[row.id] = ReadMemo{ctx.home, ctx.api.anthropic(), record.looks(), keys};
  }
  return keys;
}

void forget_read_keys() {
  std::lock_guard<std::mutex> lock(memo_mu);
  read_memos().clear();
}

// Shows the first 7 and last 4 bytes, so 12 is the shortest length at which the two parts do not
// meet: "sk-abcdefghwxyz" becomes "sk-abcd••••wxyz". The number of bullets is fixed and does not
// tell the key's length.
std::string mask_key(const std::string& key) {
  static const std::string kBullets = "\u2022\u2022\u2022\u2022";
  if (key.size() < 12) return kBullets;
  // Cutting by bytes could split a multi-byte character and put broken UTF-8 into the JSON, so a
  // key with a non-ASCII byte is hidden whole.
  for (unsigned char c : key)
    if (c >= 0x80) return kBullets;
  return key.substr(0, 7) + kBullets + key.substr(key.size() - 4);
}

// Keys enter the entry only in masked form. "models" is the sum over them: keys with 3 and 2
// models give 5.
Json client_entry_json(const Client& row, bool installed, const std::vector<KeyUse>& keys,
                       double used) {
  Json masked = Json::array();
  uint64_t models = 0;
  for (const auto& k : keys) {
    masked.push_back(mask_key(k.key));
    models += k.models;
  }
  Json entry = Json::object();
  entry["id"] = row.id;
  entry["name"] = row.name;
  entry["about"] = row.about;
  entry["installed"] = installed;
  entry["keys"] = std::move(masked);
  entry["models"] = models;
  entry["multi"] = row.multi;
  entry["manual"] = row.manual.has_value();
  // JSON has no NaN or infinity, so such a score is sent as null.
  entry["used"] = std::isfinite(used) ? Json(used) : Json(nullptr);
  entry["desktop"] = !row.bundle.empty();
  // Traits only where the row has them: a page reads a missing one as the plain case.
  const ClientTraits& t = row.traits;
  if (!t.short_name.empty()) entry["short"] = t.short_name;
  if (!t.guide.empty()) entry["guide"] = t.guide;
  if (!t.shares.empty()) entry["shares"] = t.shares;
  if (!t.download_note.empty()) entry["after_download"] = t.download_note;
  return entry;
}

// The row is changed without a lock, so no other thread may use its operations while this object
// is made or destroyed. With an unknown id row_ stays null and the destructor does nothing.
ScopedClientOperations::ScopedClientOperations(const std::string& id, ClientOperations replacement)
    : row_(nullptr) {
  for (auto& c : mutable_catalogue())
    if (c.id == id) row_ = &c;
  if (!row_) return;
  // An answer kept from the old reader would otherwise be given for the new one while the files
  // stay the same.
  forget_read_keys();
  // Repair is neither saved nor replaced; the row keeps its own throughout.
  saved_ = {row_->apply, row_->read, row_->restore};
  // An empty member of the replacement leaves the row's own operation in place.
  if (replacement.apply) row_->apply = std::move(replacement.apply);
  if (replacement.read) row_->read = std::move(replacement.read);
  if (replacement.restore) row_->restore = std::move(replacement.restore);
}

// Objects on the same row must end in reverse order of creation, because each puts back the
// operations it found.
ScopedClientOperations::~ScopedClientOperations() {
  if (!row_) return;
  forget_read_keys();
  row_->apply = std::move(saved_.apply);
  row_->read = std::move(saved_.read);
  row_->restore = std::move(saved_.restore);
}

}  // namespace dure
