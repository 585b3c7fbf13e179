// The clients set up by hand, through dure-cli: the image tool added to their own MCP files once,
// files the helper cannot read left byte for byte, the restore that takes the entry out again
// with its emptied containers, and the guide's button that opens the client.
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

const char* const kTraeFile = ".config/Trae CN/User/mcp.json";

class ManualClients : public ::testing::Test {
 protected:
  test::ClientHome h;
  test::CliRun guide(const std::string& id) { return h.cli("guide_mcp", {{"id", id}}); }
};

TEST_F(ManualClients, GuideAddsTheImageToolOnlyWhereItBelongs) {
  for (const char* id : {"ima", "claude", "no-such-client"}) {
    test::CliRun run = guide(id);
    EXPECT_EQ(run.status, 0) << id << run.error();
  }
  for (const auto& e : fs::recursive_directory_iterator(h.home))
    EXPECT_FALSE(e.is_regular_file() && e.path().filename() != "fakebin.log") << e.path();

  EXPECT_EQ(guide("trae").error(), "Trae 还没打开过，打开一次再点「复制」");
  fs::create_directories((h.home / kTraeFile).parent_path());
  ASSERT_EQ(guide("trae").status, 0);
  EXPECT_EQ(Json::parse(test::read_file(h.home / kTraeFile)),
            Json::parse(R"({"mcpServers": {"brastonvik-image": {
               "url": "http://127.0.0.1:41837/mcp",
               "headers": {"RUN_MCP_TIMEOUT_MS": "300000"}}}})"));
  // Once there, it is not written again.
  const std::string first = test::read_file(h.home / kTraeFile);
  ASSERT_EQ(guide("trae").status, 0);
  EXPECT_EQ(test::read_file(h.home / kTraeFile), first);
}

// Cursor's folder is made by Cursor when it first runs: its desktop entry alone is not enough.
TEST_F(ManualClients, CursorsFileGoesOnlyIntoTheFolderCursorMade) {
  h.install_app("cursor");
  EXPECT_EQ(guide("cursor").error(), "没找到 Cursor，装好打开一次再点「复制」");
  EXPECT_FALSE(fs::exists(h.home / ".cursor"));
  h.make_dir(".cursor");
  ASSERT_EQ(guide("cursor").status, 0);
  EXPECT_EQ(Json::parse(test::read_file(h.home / ".cursor/mcp.json")),
            Json::parse(R"({"mcpServers": {"brastonvik-image": {
               "url": "http://127.0.0.1:41837/mcp"}}})"));
}

TEST_F(ManualClients, AFileWithCommentsIsRefusedAndLeftAsItIs) {
  h.install_app("cursor");
  h.make_dir(".config/Cursor");
  const std::string commented = "{\n  // mine\n  \"mcpServers\": {}\n}\n";
  test::write_file(h.home / ".cursor/mcp.json", commented);
  EXPECT_EQ(guide("cursor").error(), "Cursor 的配置文件里有注释或写法不标准，DUre 读不了，没动它");
  EXPECT_EQ(test::read_file(h.home / ".cursor/mcp.json"), commented);
  // No backup either: nothing was written.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.home / ".cursor"), fs::directory_iterator()), 1);
}

TEST_F(ManualClients, QoderCnSharesQodersFolderAndRestoreKeepsWhatQoderUses) {
  h.install_app("qoder-cn");
  h.install_app("qoder");
  h.make_dir(".config/com.qodercn.app.stable");
  h.make_dir(".config/com.qoder.app.stable");
  EXPECT_EQ(guide("qoder-cn").error(), "Qoder 还没打开过，打开一次再点「复制」");

  const std::string clean = "{\n  \"theme\": \"dark\"\n}\n";
  test::write_file(h.home / ".qoder/settings.json", clean);
  ASSERT_EQ(guide("qoder-cn").status, 0);
  Json added = Json::parse(test::read_file(h.home / ".qoder/settings.json"));
  EXPECT_EQ(added["mcpServers"]["brastonvik-image"],
            Json::parse(R"({"type": "http", "url": "http://127.0.0.1:41837/mcp",
                            "authType": "none", "timeout": 300000})"));
  EXPECT_EQ(added["permissions"]["allow"], Json({"mcp__brastonvik_image__generate_image"}));
  EXPECT_FALSE(fs::exists(h.home / ".qoder-cn"));

  // Qoder reads the same file: restoring Qoder CN takes nothing Qoder uses.
  const std::string added_text = test::read_file(h.home / ".qoder/settings.json");
  EXPECT_EQ(h.cli("restore", {{"id", "qoder-cn"}}).result(),
            "生图工具 Qoder 也在用，没去掉。模型是你自己填的，在 Qoder "
            "的「设置」→「模型」里删掉那条就行");
  EXPECT_EQ(test::read_file(h.home / ".qoder/settings.json"), added_text);
  EXPECT_EQ(h.cli("restore", {{"id", "qoder"}}).result(),
            "生图工具 Qoder CN 也在用，没去掉。模型是你自己填的，在 Qoder "
            "的「设置」→「模型」里删掉那条就行");
  EXPECT_EQ(test::read_file(h.home / ".qoder/settings.json"), added_text);

  // Once Qoder CN has a folder of its own, the file is Qoder's alone.
  h.make_dir(".qoder-cn");
  test::CliRun restored = h.cli("restore", {{"id", "qoder"}});
  EXPECT_EQ(restored.result(),
            "生图工具已经去掉。模型是你自己填的，在 Qoder 的「设置」→「模型」里删掉那条就行");
  EXPECT_EQ(test::read_file(h.home / ".qoder/settings.json"), clean);

  // Nothing of the helper's left: nothing removed, the hint all the same.
  EXPECT_EQ(
      h.cli("restore", {{"id", "cursor"}}).result(),
      "模型是你自己填的，在 Cursor 的设置里关掉「Override OpenAI Base URL」和「Use OpenAI API "
      "Key」就行");
  EXPECT_EQ(h.cli("restore", {{"id", "ima"}}).error(),
            "它的设置是你自己填的，在它的「模型设置」里删掉那条自定义模型就行");
}

TEST_F(ManualClients, QoderCnAloneInQodersFolderTakesItsEntryOut) {
  h.install_app("qoder-cn");
  h.make_dir(".config/com.qodercn.app.stable");
  const std::string clean = "{\n  \"theme\": \"dark\"\n}\n";
  test::write_file(h.home / ".qoder/settings.json", clean);
  ASSERT_EQ(guide("qoder-cn").status, 0);
  EXPECT_EQ(h.cli("restore", {{"id", "qoder-cn"}}).result(),
            "生图工具已经去掉。模型是你自己填的，在 Qoder 的「设置」→「模型」里删掉那条就行");
  EXPECT_EQ(test::read_file(h.home / ".qoder/settings.json"), clean);
}

TEST_F(ManualClients, OpenGuideHandsTraesLinkToTheOpener) {
  test::CliRun trae = h.cli("open_guide", {{"id", "trae"}});
  EXPECT_EQ(trae.status, 0) << trae.error();
  EXPECT_EQ(trae.opened_urls(), std::vector<std::string>{"trae-cn://"});
  EXPECT_EQ(h.cli("open_guide", {{"id", "codex"}}).error(), "没有这个客户端");
  EXPECT_EQ(h.cli("open_guide", {{"id", "nope"}}).error(), "没有这个客户端");
}

// No handler for the client's link on this desktop: the client starts through the desktop entry
// detection found; without one, the opener's text.
TEST_F(ManualClients, OpenGuideStartsTheClientWhenItsLinkHasNoHandler) {
  test::InProcess p(h.settings);
  p.shell.set_open_failure("Operation not supported");
  EXPECT_EQ(p.call("open_guide", {{"id", "trae"}}).error, "打不开 Trae：Operation not supported");
  EXPECT_TRUE(h.desktop.calls().empty());
  const fs::path entry = h.install_app("trae");
  EXPECT_TRUE(p.call("open_guide", {{"id", "trae"}}).ok);
  const Json launched = {{"op", "launch"}, {"id", "trae.desktop"}, {"file", entry.string()}};
  EXPECT_EQ(h.desktop.calls(), std::vector<Json>{launched});
}

}  // namespace
}  // namespace dure
