// Every writer through the life of a connection: apply on an empty HOME (golden files), and on a
// user's typical configuration: apply, apply again (nothing changes, no new backup), read,
// restore (the user's files back), restore again (nothing changes).
#include <gtest/gtest.h>

#include <algorithm>

#include "clients/writers/claude_code.h"
#include "clients/writers/claude_desktop.h"
#include "clients/writers/codex.h"
#include "clients/writers/hermes.h"
#include "clients/writers/opencode.h"
#include "clients/writers/pi.h"
#include "clients/writers/workbuddy.h"
#include "clients/writers/zcode.h"
#include "writer_test_util.h"

namespace dure {
namespace {

using test::kKeyCn;
using test::kKeyIntl;

// Drives each client's writer through apply, read and restore and compares messages, reported keys
// and whole file trees with what is expected. rows() gives one ClientRow per client, holding the
// three operations and the exact texts they must return. RoundTrip runs two tests on each row, one
// on an almost empty home and one on a typical configuration, both with the clock stopped. The
// order inside a test matters, since each step works on the files the step before it left in the
// same home. The id links a row to its fixture folders.
struct ClientRow {
  std::string id;  // the fixture folder
  ApplyOp apply;
  ReadOp read;
  RestoreOp restore;
  std::string empty_message;
  std::string typical_message;
  // Compared as a vector, so the order of the entries counts as well as the key and the number in
  // each.
  std::vector<KeyUse> keys;  // what read reports after either apply
  std::string empty_restore_message;
  std::string typical_restore_message;
};

// googletest finds this by argument-dependent lookup and prints the id for the parameter;
// otherwise it would dump the bytes of the struct.
void PrintTo(const ClientRow& row, std::ostream* os) { *os << row.id; }

// The 4 models are those of the main key set in sample_setup; the 2 of the second set are not
// counted.
const std::string kClaudeMessage =
    "默认模型 gpt-6.1-sol，/model 里只列这套的 4 个模型；已经开着的 Claude Code 退出重开生效";
const std::string kCodexMessage =
    "默认模型 gpt-6.1-sol，模型列表只列这套的 4 个；Codex "
    "桌面版开着的话退出重开，模型列表才会换过来；"
    "能直接让它用 Brastonvik 生图了";
// Three labels for two key sets: the Claude model of the first set has a label of its own.
// split_keys in rows() has the same three parts in the same order.
const std::string kLabels = "Brastonvik 国外、Brastonvik 国外 · Claude、Brastonvik 国模";
// Only claude-sonnet-5-5 in sample_setup is a Claude model, hence 1, and hence a default other
// than the setup's gpt-6.1-sol.
const std::string kDesktopMessage =
    "默认模型 claude-sonnet-5-5，共 1 个 Claude 模型，不用登录 Claude 账号；已经开着的 Claude "
    "桌面版退出重开生效";
// kLabels is read while this string is being initialised, so it must stay defined above: globals
// of one source file are initialised in the order of their definitions. The 6 models are the 4 and
// 2 of both key sets.
const std::string kZcodeMessage =
    "已加供应商 " + kLabels +
    "（6 个模型），新项目里新建任务默认用 gpt-6.1-sol（用过的项目沿用上次的模型，在输入框下面切到 "
    "Brastonvik 的就行）；任务进度提示已打开；能直接让它用 Brastonvik "
    "生图了（新建的任务里才有；原来开着的任务要退出 ZCode 重开）";
const std::string kWorkBuddyMessage =
    "已加 6 个模型（显示成 BV分组名:模型名），WorkBuddy 会打开并切到 "
    "gpt-6.1-sol；想一直用它，在输入框下面的模型列表里点一下 BV国外:gpt-6.1-sol（不点的话重启 "
    "WorkBuddy 会变回原来的模型）（2 套：国外、国模）；任务进度提示已打开；生图工具已装上，"
    "WorkBuddy 开着的话退出重开一下才能用";
const std::string kWorkBuddyRestored = "开着的话退出重开一下，在 WorkBuddy 里重新选一下模型";

std::vector<ClientRow> rows() {
  // The first key set's 4 models count as 3 others and 1 Claude model under the same key, then
  // come the 2 of the second set.
  const std::vector<KeyUse> split_keys = {{kKeyIntl, 3}, {kKeyIntl, 1}, {kKeyCn, 2}};
  return {
      {"claude",
       claude_apply,
       claude_read,
       claude_restore,
       kClaudeMessage + "；任务进度提示已打开；能直接让它用 Brastonvik 生图了",
       kClaudeMessage +
           "；原来登录的 Claude 账号先不用了，改走 Brastonvik；任务进度提示已打开；能直接让它用 "
           "Brastonvik 生图了",
       {{kKeyIntl, 4}},
       "以后要在里面 /login 登录或填别家的地址才能用；Claude Code 开着的话退出重开一下",
       "原来登录的账号可以接着用；Claude Code 开着的话退出重开一下"},
      {"codex",
       codex_apply,
       codex_read,
       codex_restore,
       kCodexMessage,
       kCodexMessage,
       {{kKeyIntl, 4}},
       "以后要在里面登录或填别家的地址才能用；Codex 开着的话退出重开一下",
       "原来的登录还在；Codex 开着的话退出重开一下"},
      {"hermes", hermes_apply, hermes_read, hermes_restore,
       "已加供应商 " + kLabels +
           "，默认模型 gpt-6.1-sol；新开的会话生效，会话里打 /model 能换别的；能直接让它用 "
           "Brastonvik 生图了",
       "已加供应商 " + kLabels +
           "，默认模型 gpt-6.1-sol；新开的会话生效，会话里打 /model 能换别的；能直接让它用 "
           "Brastonvik 生图了",
       split_keys, "Hermes 开着的话退出重开一下", "Hermes 开着的话退出重开一下"},
      {"opencode", opencode_apply, opencode_read, opencode_restore,
       "已加供应商 " + kLabels +
           "，默认模型 gpt-6.1-sol；终端版和桌面版都要重新打开才生效；能直接让它用 Brastonvik "
           "生图了",
       "已加供应商 " + kLabels +
           "，默认模型 gpt-6.1-sol；终端版和桌面版都要重新打开才生效；能直接让它用 Brastonvik "
           "生图了",
       split_keys, "重新打开 OpenCode 生效", "重新打开 OpenCode 生效"},
      {"pi", pi_apply, pi_read, pi_restore,
       "已加供应商 " + kLabels +
           "，默认模型 gpt-6.1-sol；新开的会话（/new 或重新打开 pi）生效；pi 0.99 以上能直接让它用 "
           "Brastonvik 生图",
       "已加供应商 " + kLabels +
           "，默认模型 gpt-6.1-sol；新开的会话（/new 或重新打开 pi）生效；pi 0.99 以上能直接让它用 "
           "Brastonvik 生图",
       split_keys, "新开的会话生效", "新开的会话生效"},
      {"claude-desktop",
       claude_desktop_apply,
       claude_desktop_read,
       claude_desktop_restore,
       kDesktopMessage,
       kDesktopMessage,
       {{kKeyIntl, 1}},
       "以后打开要登录 Claude 账号；Claude 桌面版 开着的话退出重开一下",
       "换回了你原来的第三方配置；Claude 桌面版 开着的话退出重开一下"},
      {"zcode", zcode_apply, zcode_read, zcode_restore, kZcodeMessage, kZcodeMessage, split_keys,
       "开着的话退出重开一下", "开着的话退出重开一下"},
      {"workbuddy",
       workbuddy_apply,
       workbuddy_read,
       workbuddy_restore,
       kWorkBuddyMessage,
       kWorkBuddyMessage,
       {{kKeyIntl, 4}, {kKeyCn, 2}},
       kWorkBuddyRestored,
       kWorkBuddyRestored},
  };
}

// The clock stands still, so a time stamp in a file is the same on every apply.
class RoundTrip : public test::WriterTest, public ::testing::WithParamInterface<ClientRow> {
 protected:
  void SetUp() override {
    // The base class puts the fake tools on PATH; an override replaces its SetUp, so it has to be
    // called here.
    test::WriterTest::SetUp();
    set_clock(&test::still_clock());
  }
  // The clock is set outside the fixture object and would stay for later tests. googletest runs
  // TearDown even when an ASSERT ended the test early.
  void TearDown() override { set_clock(nullptr); }
};

TEST_P(RoundTrip, EmptyHome) {
  const ClientRow& row = GetParam();
  // What the client leaves on a machine where it was opened once, when that is needed at all.
  if (const auto seed = test::fixture_dir(row.id + "/empty/home"); std::filesystem::exists(seed))
    test::copy_tree(seed, home());
  Result<std::string> applied = row.apply(ctx(), test::sample_setup());
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(*applied, row.empty_message);
  test::expect_golden_tree(home(), row.id + "/empty/applied");
  EXPECT_EQ(row.read(ctx()), row.keys);

  // Backups are part of this snapshot, so a second apply that only added a backup would fail too.
  auto before = test::snapshot(home());
  ASSERT_TRUE(row.apply(ctx(), test::sample_setup()).ok());
  test::expect_same_files(test::snapshot(home()), before, "a second apply changes nothing");

  Result<std::string> restored = row.restore(ctx());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, row.empty_restore_message);
  test::expect_golden_tree(home(), row.id + "/empty/restored");
  EXPECT_TRUE(row.read(ctx()).empty());
}

TEST_P(RoundTrip, TypicalConfiguration) {
  const ClientRow& row = GetParam();
  const auto typical = test::fixture_dir(row.id + "/typical/home");
  test::copy_tree(typical, home());

  // One apply saves each file once: one rename and at most one backup per file, counted by the
  // write path itself.
  std::map<std::string, int> placed, backed_up;
  // Only the first apply is counted; later steps take a plain ctx(). The observer holds references
  // to the two maps, so this context must not outlive them.
  WriterContext counting = ctx();
  counting.observe = [&](WriteStep step, const std::filesystem::path& path) {
    const std::string rel = std::filesystem::relative(path, home()).string();
    if (step == WriteStep::file_placed) ++placed[rel];
    // Cuts the backup's suffix, so that "config.toml.bak-bv-1" is counted as "config.toml", the
    // name under which the map of placed files has it.
    if (step == WriteStep::backup_placed) ++backed_up[rel.substr(0, rel.find(".bak-bv-"))];
  };
  Result<std::string> applied = row.apply(counting, test::sample_setup());
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(*applied, row.typical_message);
  test::expect_golden_tree(home(), row.id + "/typical/applied");
  // If the observer were never called, both loops below would pass over empty maps.
  EXPECT_FALSE(placed.empty());
  for (const auto& [rel, times] : placed) EXPECT_EQ(times, 1) << rel << " renamed into place";
  for (const auto& [rel, times] : backed_up) {
    EXPECT_EQ(times, 1) << rel << " backed up";
    // Checked in this direction only: a file that the apply creates has nothing to back up, so it
    // may be placed without a backup.
    EXPECT_EQ(placed.count(rel), 1u) << rel << " backed up but not written";
  }
  EXPECT_EQ(row.read(ctx()), row.keys);

  auto once = test::snapshot(home());
  Result<std::string> again = row.apply(ctx(), test::sample_setup());
  ASSERT_TRUE(again.ok()) << again.error();
  test::expect_same_files(test::snapshot(home()), once,
                          "a second apply writes nothing, no new backup");

  Result<std::string> restored = row.restore(ctx());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, row.typical_restore_message);
  const auto restored_golden = test::fixture_dir(row.id + "/typical/restored");
  // A client whose restore does not give back the exact bytes has a golden folder for the result.
  // Rewriting the goldens does not create that folder, because this branch runs only when it
  // already exists; a new one has to be made by hand first.
  if (std::filesystem::exists(restored_golden)) {
    test::expect_golden_tree(home(), row.id + "/typical/restored");
  } else {
    // Backups are left out on both sides, since those made by the apply may still lie in the home.
    test::expect_same_files(test::snapshot(home(), false), test::snapshot(typical, false),
                            "restore gives back the user's files byte for byte");
  }
  EXPECT_TRUE(row.read(ctx()).empty());

  // Taken with backups, unlike the comparison above, so a second restore may not leave a new one
  // either.
  auto after = test::snapshot(home());
  ASSERT_TRUE(row.restore(ctx()).ok());
  test::expect_same_files(test::snapshot(home()), after, "a second restore changes nothing");
}

// Test names may hold only letters, digits and underscores, so "claude-desktop" becomes
// "claude_desktop". The change is made on a copy, and the row keeps the hyphen that its fixture
// folder needs. Two rows with the same resulting name would be rejected.
INSTANTIATE_TEST_SUITE_P(Writers, RoundTrip, ::testing::ValuesIn(rows()), [](const auto& row_info) {
  std::string name = row_info.param.id;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
}  // namespace dure
