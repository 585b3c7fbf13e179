/*
 * Checks the edits that put the helper's hooks, image server entry and tool permission into a
 * client's JSON settings and take them out again, plus the notes added to the apply message. The
 * removal and permission tests run an in-place edit on a parsed tree and compare the whole result,
 * so a change to the user's own data fails too. Comparing through dump() also pins the order of
 * keys. Adding the server entry is tested on a real file. Removals take an optional backup, which
 * decides whether an emptied container stays.
 */
#include "clients/hook_entries.h"

#include <gtest/gtest.h>

#include "clients/config_files.h"
#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Has no helper endpoint in its command, so is_app_hook must reject it and each edit must leave it
// alone.
const Json kUserHandler = Json::parse(R"({"type": "command", "command": "echo mine"})");

Json helper_handler(const char* event = "Stop") { return hook_command("claude", event); }

TEST(HookCommand, HandlerAndCommandLine) {
  // The URL sits in single quotes because a bare & would split the shell command. curl gives up
  // after one second, its output is discarded, and "|| true" makes the command succeed even when
  // nothing listens on the port.
  EXPECT_EQ(hook_command("claude", "Stop").dump(),
            R"({"type":"command","command":"curl -s -m 1 --connect-timeout 0.2 --noproxy '*' )"
            R"(--data-binary @- 'http://127.0.0.1:41837/hook?c=claude&e=Stop' >/dev/null 2>&1 )"
            R"(|| true","timeout":3})");
  EXPECT_EQ(hook_url("zcode", "PermissionRequest"),
            "http://127.0.0.1:41837/hook?c=zcode&e=PermissionRequest");
  // A value that could leave the shell quotes is percent-encoded instead.
  EXPECT_EQ(hook_url("a'b; rm -rf ~", "E&x=1"),
            "http://127.0.0.1:41837/hook?c=a%27b%3B%20rm%20-rf%20~&e=E%26x%3D1");
  EXPECT_TRUE(is_app_hook(helper_handler()));
  // Recognition does not depend on the handler's type: an http handler counts as well, by the
  // host, port and path in its url, even with other text in front.
  EXPECT_TRUE(is_app_hook(Json::parse(R"({"type": "http", "url": "x/127.0.0.1:41837/hook"})")));
  EXPECT_FALSE(is_app_hook(kUserHandler));
}

TEST(PutHookEntry, KeepsTheUsersHandlersAndReplacesOnlyTheHelpers) {
  // The four groups cover a user handler mixed with the helper's, a group holding only the
  // helper's, one that was already empty, and one without "hooks". Only the second disappears,
  // because removing the helper's handler is what empties it. Its handler was made for another
  // event and is still replaced, so the event does not matter for the match.
  Json list = Json::array({
      Json::object({{"matcher", "*"}, {"hooks", Json::array({kUserHandler, helper_handler()})}}),
      Json::object({{"hooks", Json::array({helper_handler("UserPromptSubmit")})}}),
      Json::object({{"hooks", Json::array()}}),
      Json::object({{"matcher", "Bash"}}),
  });
  put_hook_entry(list, helper_handler());
  const Json expected = Json::array({
      Json::object({{"matcher", "*"}, {"hooks", Json::array({kUserHandler})}}),
      Json::object({{"hooks", Json::array()}}),
      Json::object({{"matcher", "Bash"}}),
      Json::object({{"hooks", Json::array({helper_handler()})}}),
  });
  EXPECT_EQ(list, expected);
  // The helper's group is already last, so taking it out and appending it again gives the same
  // list.
  put_hook_entry(list, helper_handler());
  EXPECT_EQ(list, expected) << "a second install changes nothing";

  // A value that is not a list (null, an object, a string) is replaced by a new list with just the
  // helper's group. The loop copies each value because the edit changes it in place.
  for (Json start : {Json(), Json::object({{"x", 1}}), Json("text")}) {
    put_hook_entry(start, helper_handler());
    EXPECT_EQ(start, Json::array({Json::object({{"hooks", Json::array({helper_handler()})}})}));
  }
}

TEST(RemoveToolUseHooks, DropsOnlyTheHelpersAndEmptiedEvents) {
  const Json helper_group = Json::object({{"hooks", Json::array({helper_handler("PreToolUse")})}});
  const Json user_group = Json::object({{"hooks", Json::array({kUserHandler})}});
  // PreToolUse keeps the user's group, while PostToolUse held two helper groups and loses its key
  // once both are gone. A value that is not a list stays as it is, and Stop keeps its helper group
  // because it is not a tool use event.
  Json hooks = Json::object({
      {"PreToolUse", Json::array({helper_group, user_group})},
      {"PostToolUse", Json::array({helper_group, helper_group})},
      {"PostToolUseFailure", "not a list"},
      {"Stop", Json::array({helper_group})},
  });
  remove_tool_use_hooks(hooks);
  EXPECT_EQ(hooks, Json::object({
                       {"PreToolUse", Json::array({user_group})},
                       {"PostToolUseFailure", "not a list"},
                       {"Stop", Json::array({helper_group})},
                   }));
  // A root that is not an object is left unchanged, not turned into one.
  Json not_object = Json::array();
  remove_tool_use_hooks(not_object);
  EXPECT_EQ(not_object, Json::array());
}

TEST(ImageMcpEntry, EachClientsForm) {
  // The endpoint is the same in each form, but the key names and the timeout number differ: one
  // form takes 300 where the others take 300000. The text comparison fails if a key is added,
  // dropped or moved.
  const std::vector<std::pair<ImageMcpClient, std::string>> cases = {
      {ImageMcpClient::claude,
       R"({"type":"http","url":"http://127.0.0.1:41837/mcp","timeout":300000,"alwaysLoad":true})"},
      {ImageMcpClient::workbuddy,
       R"({"type":"http","url":"http://127.0.0.1:41837/mcp","timeout":300000})"},
      {ImageMcpClient::pi,
       R"({"url":"http://127.0.0.1:41837/mcp","timeout":300,"exposure":"direct"})"},
      {ImageMcpClient::zcode,
       R"({"type":"http","url":"http://127.0.0.1:41837/mcp","timeoutMs":300000,"enabled":true,"alwaysLoad":true})"},
      {ImageMcpClient::opencode,
       R"({"type":"remote","url":"http://127.0.0.1:41837/mcp","enabled":true,"oauth":false,"timeout":300000})"},
  };
  for (const auto& [client, expected] : cases) EXPECT_EQ(image_mcp_entry(client).dump(), expected);
}

TEST(PutMcpServerEntry, Cases) {
  const Json entry = image_mcp_entry(ImageMcpClient::claude);
  const std::string entry_text = to_pretty_json(entry);
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: missing file
    std::string result;                 // "" for success
    std::optional<std::string> after;   // the file's text afterwards
  };
  // Splices text around the "mcpServers" key so that its place among the other keys is fixed. The
  // prefix must end just after "{" or a comma: with {"a": 1, in front and , "z": 3} behind, the
  // servers land between a and z.
  auto with_servers = [&](const std::string& prefix, const std::string& servers_before,
                          const std::string& suffix) {
    return Json::parse(prefix + "\"mcpServers\": " + servers_before + suffix);
  };
  // Files are compared byte for byte, so the expected text needs the single newline that ends a
  // written file.
  auto pretty = [](const Json& v) { return to_pretty_json(v) + "\n"; };
  Json replaced =
      with_servers("{\"a\": 1, ", R"({"x": 1, "brastonvik-image": {}, "y": 2})", ", \"z\": 3}");
  // Assigning to a key that exists keeps its position, so the entry stays between x and y; in the
  // next case the key is new and goes after x.
  replaced["mcpServers"]["brastonvik-image"] = entry;
  Json appended = with_servers("{", R"({"x": {"command": "npx"}})", "}");
  appended["mcpServers"]["brastonvik-image"] = entry;
  const std::string only = pretty(Json::object({{"mcpServers", {{"brastonvik-image", entry}}}}));

  const std::vector<Case> cases = {
      {"missing file: created with only the entry", std::nullopt, "", only},
      {"blank file counts as {}", " \n", "", only},
      {"mcpServers a string: replaced by an object", R"({"mcpServers": "oops"})", "", only},
      {"existing entry replaced in its place",
       R"({"a": 1, "mcpServers": {"x": 1, "brastonvik-image": {}, "y": 2}, "z": 3})", "",
       pretty(replaced)},
      {"user server kept, entry appended", R"({"mcpServers": {"x": {"command": "npx"}}})", "",
       pretty(appended)},
      {"top level an array", "[1]", "格式不认识", "[1]"},
      {"broken file", "{\"mcpServers\": {,}", "mcp.json 解析不了：", "{\"mcpServers\": {,}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // In the missing file case nothing here creates "sub", so the call has to make the folder as
    // well as the file.
    const fs::path file = dir.path() / "sub" / "mcp.json";
    if (c.before) write_file(file, *c.before);
    Status st = put_mcp_server_entry(WriterContext{}, file, entry);
    if (c.result.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      // rfind with position 0 tests for a prefix, since the message for a broken file may go on
      // with the parser's own detail.
      EXPECT_EQ(st.error().rfind(c.result, 0), 0u) << st.error();
      // A refused file is not rewritten, so no backup may appear either.
      EXPECT_TRUE(list_backups(file).empty());
    }
    // The rows that fail expect their original text back, byte for byte.
    EXPECT_EQ(read_file(file), *c.after);
    // The lookup must also answer false, not fail, for the array and the broken file that remain
    // after a refusal.
    EXPECT_EQ(has_image_mcp_entry(file), c.result.empty());
  }
}

TEST(RemoveImageMcpEntry, WithAndWithoutACleanBackup) {
  struct Case {
    std::string name;
    std::string root;
    std::optional<std::string> backup;
    // The path from the root to the object that holds the servers, one key per level.
    std::vector<std::string> keys;
    std::string expected;
  };
  const std::string ours = R"("brastonvik-image": {"url": "http://127.0.0.1:41837/mcp"})";
  // An object emptied by the removal goes away unless the backup has a key at the same path. The
  // key's presence is enough: a backup with "servers": null still keeps "servers": {}. In the
  // nested case without a backup, "servers" goes but "mcp" stays because it still holds "on". A
  // missing path or a list in place of the object changes nothing.
  const std::vector<Case> cases = {
      {"backup had an empty object: it stays",
       "{\"mcpServers\": {" + ours + "}}",
       R"({"mcpServers": {}})",
       {"mcpServers"},
       R"({"mcpServers":{}})"},
      {"backup had none: the emptied object goes",
       "{\"a\": 1, \"mcpServers\": {" + ours + "}}",
       R"({"a": 1})",
       {"mcpServers"},
       R"({"a":1})"},
      {"no backup at all",
       "{\"mcpServers\": {" + ours + "}, \"b\": 2}",
       std::nullopt,
       {"mcpServers"},
       R"({"b":2})"},
      {"the user's servers stay",
       "{\"mcpServers\": {\"x\": 1, " + ours + ", \"y\": 2}}",
       std::nullopt,
       {"mcpServers"},
       R"({"mcpServers":{"x":1,"y":2}})"},
      {"nested path",
       "{\"mcp\": {\"servers\": {" + ours + "}, \"on\": true}}",
       std::nullopt,
       {"mcp", "servers"},
       R"({"mcp":{"on":true}})"},
      {"nested path kept by the backup",
       "{\"mcp\": {\"servers\": {" + ours + "}}}",
       R"({"mcp": {"servers": null}})",
       {"mcp", "servers"},
       R"({"mcp":{"servers":{}}})"},
      {"path missing",
       R"({"mcp": {"other": {}}})",
       std::nullopt,
       {"mcp", "servers"},
       R"({"mcp":{"other":{}}})"},
      {"servers not an object",
       R"({"mcpServers": ["brastonvik-image"]})",
       std::nullopt,
       {"mcpServers"},
       R"({"mcpServers":["brastonvik-image"]})"},
  };
  for (const auto& c : cases) {
    Json root = Json::parse(c.root);
    // Left unset when the row has no backup, which is a different input from a backup that parsed
    // to an empty object.
    std::optional<Json> backup;
    if (c.backup) backup = Json::parse(*c.backup);
    remove_image_mcp_entry(root, backup, c.keys);
    EXPECT_EQ(root.dump(), c.expected) << c.name;
  }
}

TEST(ToolPermission, AllowAndRemoveWithAndWithoutACleanBackup) {
  const std::string tool = "mcp__brastonvik-image";
  struct AllowCase {
    std::string before, after;
  };
  // Missing levels are created and levels of the wrong type are replaced: a string "permissions"
  // becomes an object and an object "allow" becomes a list, while "deny" beside it survives. A
  // tool already in the list is neither added twice nor moved.
  for (const auto& c : std::vector<AllowCase>{
           {R"({})", R"({"permissions":{"allow":["mcp__brastonvik-image"]}})"},
           {R"({"permissions": "x"})", R"({"permissions":{"allow":["mcp__brastonvik-image"]}})"},
           {R"({"permissions": {"deny": [], "allow": {}}})",
            R"({"permissions":{"deny":[],"allow":["mcp__brastonvik-image"]}})"},
           {R"({"permissions": {"allow": ["Bash"]}})",
            R"({"permissions":{"allow":["Bash","mcp__brastonvik-image"]}})"},
           {R"({"permissions": {"allow": ["mcp__brastonvik-image", "Bash"]}})",
            R"({"permissions":{"allow":["mcp__brastonvik-image","Bash"]}})"},
       }) {
    Json root = Json::parse(c.before);
    allow_tool_permission(root, tool);
    EXPECT_EQ(root.dump(), c.after) << c.before;
  }

  struct RemoveCase {
    std::string before;
    std::optional<std::string> backup;
    std::string after;
  };
  // Each copy of the tool is removed, then an empty "allow" and after it an empty "permissions"
  // are dropped unless the backup has them. With a backup holding only "deny", the result is
  // "permissions": {}: the backup keeps the container but its contents are not copied back. An
  // "allow" that was empty from the start is pruned as well, and one that is a string is left
  // alone.
  for (
      const auto& c : std::vector<RemoveCase>{
          {R"({"permissions": {"allow": ["Bash", "mcp__brastonvik-image", "mcp__brastonvik-image"]}})",
           std::nullopt, R"({"permissions":{"allow":["Bash"]}})"},
          {R"({"a": 1, "permissions": {"allow": ["mcp__brastonvik-image"]}})", std::nullopt,
           R"({"a":1})"},
          {R"({"permissions": {"allow": ["mcp__brastonvik-image"]}})",
           R"({"permissions": {"allow": []}})", R"({"permissions":{"allow":[]}})"},
          {R"({"permissions": {"allow": ["mcp__brastonvik-image"]}})",
           R"({"permissions": {"deny": ["x"]}})", R"({"permissions":{}})"},
          {R"({"permissions": {"allow": ["mcp__brastonvik-image"], "deny": ["y"]}})", std::nullopt,
           R"({"permissions":{"deny":["y"]}})"},
          {R"({"permissions": {"allow": []}})", std::nullopt, R"({})"},
          {R"({"permissions": {"allow": "mcp__brastonvik-image"}})", std::nullopt,
           R"({"permissions":{"allow":"mcp__brastonvik-image"}})"},
          {R"({"other": 1})", std::nullopt, R"({"other":1})"},
      }) {
    Json root = Json::parse(c.before);
    std::optional<Json> backup;
    if (c.backup) backup = Json::parse(*c.backup);
    remove_tool_permission(root, backup, tool);
    EXPECT_EQ(root.dump(), c.after) << c.before;
  }
}

// The digest covers scheme, host and port without the /mcp path, and the server's name follows
// after "::". A different port would therefore give a different key.
TEST(McpApprovalKey, DigestOfTheEndpointOrigin) {
  // SHA-256 of "http://127.0.0.1:41837".
  EXPECT_EQ(mcp_approval_key(),
            "c52cde96077c982b3f39fdda462d1f36f40111e5a400b9c9bd2a3679c68e92d9::brastonvik-image");
  EXPECT_EQ(mcp_approval_key(), mcp_approval_key());
}

TEST(Notes, AppendedToTheApplyMessage) {
  // No value means success and joins the good news after a semicolon; a string is the reason for
  // the failure and goes in brackets, while the first message stays in both cases.
  EXPECT_EQ(hooks_note("已接好", std::nullopt), "已接好；任务进度提示已打开");
  EXPECT_EQ(hooks_note("已接好", "磁盘满了"), "已接好（任务进度提示没打开：磁盘满了）");
  EXPECT_EQ(image_tool_note("已接好", std::nullopt), "已接好；能直接让它用 Brastonvik 生图了");
  EXPECT_EQ(image_tool_note("已接好", "格式不认识"), "已接好（生图工具没装上：格式不认识）");
}

// The user's own servers with awkward names survive an install and a removal unchanged.
TEST(PutMcpServerEntry, HostileUserValuesSurvive) {
  test::TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  Json user = Json::object();
  // Each value serves as server name, command and argument, so quoting is tested for keys and for
  // values. The last one contains U+2028, a line separator that JSON allows unescaped.
  for (std::string v : {"a\"b", "c\\d", "# x", "k: v", "!t", "&a", "*b", "中文", "x\xE2\x80\xA8y"})
    user["mcpServers"][v] = Json::object({{"command", v}, {"args", Json::array({v})}});
  write_file(file, to_pretty_json(user) + "\n");
  ASSERT_TRUE(
      put_mcp_server_entry(WriterContext{}, file, image_mcp_entry(ImageMcpClient::workbuddy)));
  // Reading the file back makes the values pass through both the writer and the parser before they
  // are compared.
  auto after = read_json_file(file);
  ASSERT_TRUE(after);
  // No backup is needed to keep "mcpServers" here, as the user's servers remain in it.
  remove_image_mcp_entry(*after, std::nullopt, {"mcpServers"});
  EXPECT_EQ(*after, user);
}

}  // namespace
}  // namespace dure
