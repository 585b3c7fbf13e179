/*
 * Checks how YAML config files of other programs are changed without losing what the user wrote.
 * For Hermes, a root is parsed from the file, changed through yaml_map_entry and
 * install_hermes_mcp, and merged back into the old text, where just the blocks providers, model
 * and mcp_servers are written anew. For the dsh patch list, JavaScript tags are renamed before
 * parsing and named back after emitting, with install_dsh_mcp working on the document in between.
 * The merge tests compare exact text, or read the result again and compare documents.
 */
#include "clients/yaml_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/config_files.h"
#include "clients/formats/yaml_test_util.h"
#include "support/test_env.h"

namespace dure {
namespace {

using test::emit_ok;
using test::keys_of;
using test::parse_ok;

// What the Hermes writer does to a root: a provider of its own and the model section.
YamlValue connected(YamlValue root) {
  // The references point into root, so providers is finished with before the next yaml_map_entry
  // call, which may add a key to root.
  YamlValue& providers = yaml_map_entry(root, "providers");
  YamlValue entry = YamlValue::mapping();
  entry.set("name", YamlValue::string("Brastonvik"));
  entry.set("discover_models", YamlValue::boolean(false));
  providers.set("brastonvik", std::move(entry));
  YamlValue& model = yaml_map_entry(root, "model");
  model.set("provider", YamlValue::string("custom:brastonvik"));
  return root;
}

// A failed merge is recorded and then answered as an empty string, so the test goes on to its next
// case instead of reading a value that is not there.
std::string merged(const std::string& text, const YamlValue& root) {
  const auto out = merge_hermes_yaml(text, root);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : std::string();
}

// The providers block as connected() leaves it when the file had no entries there. Cases whose
// file already has providers spell the block out, since the old entries come first.
const std::string kProvidersBlock =
    "providers:\n"
    "  brastonvik:\n"
    "    name: Brastonvik\n"
    "    discover_models: false\n";

// The merge keeps the lines of other keys, cuts out the owned blocks and appends them freshly
// emitted from the root. For "agent: 1", "model: old", "# trailing" and a blank line, it drops
// "model: old", keeps the other three lines as they are, and adds providers and model behind them.
TEST(HermesMerge, UserLinesStayAndOwnedBlocksMoveToTheEnd) {
  struct Case {
    std::string name, text, expected;
  };
  // A comment or blank line is judged by what follows it: more lines of the same block take it
  // along, while another key or the end of the file leaves it in place. Keys are compared whole,
  // so models and model_x are not taken for model.
  const std::vector<Case> cases = {
      {"blank and comment after a block stay before the next key",
       "# my hermes\nproviders:\n  old:\n    x: 1\n\n# about agents\nagent:\n  max_turns: 10\n",
       "# my hermes\n\n# about agents\nagent:\n  max_turns: 10\nproviders:\n  old:\n    x: 1\n"
       "  brastonvik:\n    name: Brastonvik\n    discover_models: false\nmodel:\n  provider: "
       "custom:brastonvik\n"},
      {"a comment inside a block goes with it",
       "model:\n  default: a\n  # note\n\n  api_mode: x\nother: y\n",
       "other: y\n" + kProvidersBlock +
           "model:\n  default: a\n  api_mode: x\n  provider: custom:brastonvik\n"},
      {"a comment at column 0 inside a block goes with it",
       "providers:\n  old: 1\n# between entries\n  older: 2\nagent: 1\n",
       "agent: 1\nproviders:\n  old: 1\n  older: 2\n  brastonvik:\n    name: Brastonvik\n"
       "    discover_models: false\nmodel:\n  provider: custom:brastonvik\n"},
      {"comments closing the file stay", "agent: 1\nmodel: old\n# trailing\n\n",
       "agent: 1\n# trailing\n\n" + kProvidersBlock + "model:\n  provider: custom:brastonvik\n"},
      {"quoted keys and white space before the colon open a block",
       "\"model\": old\n'providers' : {}\nmcp_servers\t: {}\nmodels: [a]\nmodel_x: 1\n",
       "models: [a]\nmodel_x: 1\n" + kProvidersBlock +
           "model:\n  provider: custom:brastonvik\nmcp_servers: {}\n"},
      {"an empty file gets the blocks alone", "",
       kProvidersBlock + "model:\n  provider: custom:brastonvik\n"},
      {"a file without a final line feed gets one", "agent: 1",
       "agent: 1\n" + kProvidersBlock + "model:\n  provider: custom:brastonvik\n"},
      {"carriage returns of kept lines stay", "a: 1\r\nproviders:\r\n  x: 1\r\n# c\r\nb: 2\r\n",
       "a: 1\r\n# c\r\nb: 2\r\nproviders:\n  x: 1\n  brastonvik:\n    name: Brastonvik\n"
       "    discover_models: false\nmodel:\n  provider: custom:brastonvik\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root comes from the same text it is merged into, so they differ only under the owned
    // keys, which the merge is able to write.
    const YamlValue root = connected(parse_ok(c.text));
    const std::string out = merged(c.text, root);
    EXPECT_EQ(out, c.expected);
    // Merging its own output again changes nothing.
    EXPECT_EQ(merged(out, root), out);
  }
}

// The root lists mcp_servers, model, providers, agent, yet the output has the kept agent line
// first and then providers, model, mcp_servers: the order of the blocks does not come from the
// root.
TEST(HermesMerge, BlocksComeInTheirOwnOrderAndVanishWithTheirKey) {
  YamlValue root = YamlValue::mapping();
  root.set("mcp_servers", YamlValue::mapping());
  root.set("model", YamlValue::string("m"));
  root.set("providers", YamlValue::mapping());
  root.set("agent", YamlValue::integer(1));
  EXPECT_EQ(merged("agent: 1\n", root), "agent: 1\nproviders: {}\nmodel: m\nmcp_servers: {}\n");

  // A block whose key the root no longer has is gone from the text.
  const std::string text = "providers:\n  brastonvik: {}\nagent: 1\nmodel: m\n";
  YamlValue restored = parse_ok(text);
  restored.swap_remove("providers");
  EXPECT_EQ(merged(text, restored), "agent: 1\nmodel: m\n");
}

// These layouts cannot be changed line by line, and the merge answers an error instead of a text.
// List items at column 0 start where a top-level key would, the flow mapping has a kept and an
// owned key on one line, and blocks appended after the end marker would lie outside the document.
TEST(HermesMerge, LayoutsItCannotKeepAreRefused) {
  const std::vector<std::string> texts = {
      // list items of a block at column 0
      "providers:\n- name: a\n- name: b\nagent: 1\n",
      // one flow mapping on one line
      "{agent: 1, model: old}\n",
      // a document end marker before the appended blocks
      "agent: 1\n...\n",
  };
  for (const auto& text : texts) {
    const auto out = merge_hermes_yaml(text, connected(parse_ok(text)));
    ASSERT_FALSE(out.ok()) << text;
    EXPECT_EQ(out.error(), "config.yaml 的写法特殊，没敢改；把它发给客服看看");
  }
  // A change of a fourth top-level key cannot be written by the merge.
  YamlValue root = connected(parse_ok("agent: 1\n"));
  // The merge keeps the line "agent: 1" from the text, so its result could not equal a root that
  // says 2.
  root.set("agent", YamlValue::integer(2));
  const auto out = merge_hermes_yaml("agent: 1\n", root);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), kHermesLayoutError);
}

TEST(HermesMerge, BlocksThatCannotBeWrittenAreNotBlamedOnTheLayout) {
  // A provider whose keys repeat reads back as no document at all, a text that is not UTF-8
  // cannot be written: either way the value is at fault, whatever the rest of the file.
  YamlValue repeated = YamlValue::mapping();
  // Pushing into entries() directly stores the key twice. One is a string value and one a plain
  // value, but both are written as the same key.
  repeated.entries().push_back({YamlValue::string("name"), YamlValue::string("a")});
  repeated.entries().push_back({YamlValue::plain("name"), YamlValue::string("b")});
  const std::vector<YamlValue> values = {repeated, YamlValue::string("broken \xff utf-8")};
  // The second text has a layout that is refused on its own, and the error must still be the one
  // about the value.
  for (const std::string text : {"agent: 1\n", "providers:\n- name: a\n"}) {
    for (const YamlValue& value : values) {
      YamlValue root = connected(parse_ok(text));
      yaml_map_entry(root, "providers").set("odd", value);
      const auto out = merge_hermes_yaml(text, root);
      ASSERT_FALSE(out.ok()) << text;
      EXPECT_EQ(out.error(), kYamlCannotWrite) << text;
    }
  }
}

// merge_hermes_yaml_text brings the file into play. A refused merge has to leave the file as it
// was and make no backup; an accepted one is checked by reading the file again and comparing the
// whole document with the root.
TEST(HermesMerge, WritesOnlyWhatReadsBack) {
  test::TempDir dir;
  const auto path = dir.path() / ".hermes" / "config.yaml";
  const std::string bad = "providers:\n- name: a\n";
  test::write_file(path, bad);
  const Status refused =
      merge_hermes_yaml_text(WriterContext{}, path, bad, connected(parse_ok(bad)));
  EXPECT_EQ(refused.error(), kHermesLayoutError);
  EXPECT_EQ(test::read_file(path), bad);
  EXPECT_TRUE(list_backups(path).empty());

  const std::string good = "# mine\nagent: 1\n";
  test::write_file(path, good);
  YamlValue root = connected(parse_ok(good));
  ASSERT_TRUE(install_hermes_mcp(root).ok());
  ASSERT_TRUE(merge_hermes_yaml_text(WriterContext{}, path, good, root).ok());
  const std::string written = test::read_file(path);
  // Neither line of good belongs to an owned block, so both stay at the head of the file and the
  // new blocks follow.
  EXPECT_TRUE(written.starts_with(good)) << written;
  EXPECT_TRUE(yaml_equal(parse_ok(written), root));
}

// yaml_map_entry answers a reference to the mapping stored under the key, and creates it at the
// end of root if the key is missing. A value of another kind is replaced by an empty mapping that
// keeps the key's place but not the old tag: "!bvjs/x text" before z becomes an untagged mapping,
// still before z. A mapping already there keeps its entries and its tag.
TEST(YamlMapEntry, MissingWrongKindAndPresent) {
  struct Case {
    std::string text;
    std::vector<std::string> keys_after;
    std::vector<std::string> entry_keys;
    std::string entry_tag;
  };
  const std::vector<Case> cases = {
      {"a: 1\n", {"a", "mcp_servers"}, {}, ""},
      {"mcp_servers: ~\nz: 1\n", {"mcp_servers", "z"}, {}, ""},
      {"mcp_servers: text\nz: 1\n", {"mcp_servers", "z"}, {}, ""},
      {"mcp_servers: !bvjs/x text\nz: 1\n", {"mcp_servers", "z"}, {}, ""},
      {"mcp_servers: [a]\n", {"mcp_servers"}, {}, ""},
      {"z: 1\nmcp_servers: {fs: 1, web: 2}\n", {"z", "mcp_servers"}, {"fs", "web"}, ""},
      {"mcp_servers: !bvjs/m {fs: 1}\n", {"mcp_servers"}, {"fs"}, "!bvjs/m"},
  };
  for (const auto& c : cases) {
    YamlValue root = parse_ok(c.text);
    YamlValue& servers = yaml_map_entry(root, "mcp_servers");
    EXPECT_TRUE(servers.is_mapping()) << c.text;
    EXPECT_EQ(keys_of(servers), c.entry_keys) << c.text;
    EXPECT_EQ(servers.tag(), c.entry_tag) << c.text;
    servers.set("added", YamlValue::integer(1));  // the answer is the stored mapping
    EXPECT_NE(root.find("mcp_servers")->find("added"), nullptr) << c.text;
    EXPECT_EQ(keys_of(root), c.keys_after) << c.text;
  }
}

// protect_js_tag_line appends the line to out with every !!js written as !bvjs and a line feed
// added; a line whose first character after any indent is # is copied unchanged. In "!!!js" the
// match begins at the second mark, so the first stays and "!!bvjs" comes out.
TEST(JsTags, ProtectAndRestore) {
  struct Case {
    std::string line, protected_line;
  };
  const std::vector<Case> cases = {
      {"a: !!js/function 'f'", "a: !bvjs/function 'f'\n"},
      {"# a comment with !!js/regexp", "# a comment with !!js/regexp\n"},
      {"    # an indented comment !!js", "    # an indented comment !!js\n"},
      {"x: !!js/undefined !!js", "x: !bvjs/undefined !bvjs\n"},
      {"!!js!!js", "!bvjs!bvjs\n"},
      {"!!!js", "!!bvjs\n"},
      {"no tag here", "no tag here\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    std::string out = "before\n";
    protect_js_tag_line(out, c.line);
    EXPECT_EQ(out, "before\n" + c.protected_line) << c.line;
  }
  EXPECT_EQ(protect_js_tags("a\r\nb: !!js/x 1\r\n# !!js\n"), "a\nb: !bvjs/x 1\n# !!js\n");
  EXPECT_EQ(protect_js_tags("a: !!js/x 1"), "a: !bvjs/x 1\n");
  // A carriage return is dropped only as part of a line end; this one has no line feed after it
  // and is kept.
  EXPECT_EQ(protect_js_tags("a\r"), "a\r\n");
  // An empty text has no line at all, so no line feed is added, unlike the empty line given to
  // protect_js_tag_line above.
  EXPECT_EQ(protect_js_tags(""), "");
  // Restoring is a plain replacement over the whole text: unlike protecting, it does not pass over
  // comment lines.
  EXPECT_EQ(restore_js_tags("a: !bvjs/x\n# !bvjs in a comment\n!bvjs!bvjs"),
            "a: !!js/x\n# !!js in a comment\n!!js!!js");
}

// The order of steps matters: tags are renamed in the text before it is parsed and named back only
// after the document is emitted, so the document itself holds !bvjs tags throughout.
TEST(JsTags, PatchDocumentKeepsItsTagsThroughReadAndWrite) {
  const std::string text =
      "# profile patch, keep !!js here\n"
      "- id: hooks\n"
      "  config:\n"
      "    onStart: !!js/function 'function () { return 1 }'\n"
      "    match: !!js/regexp /^src\\//\n"
      "    nothing: !!js/undefined ''\n";
  YamlValue doc = parse_ok(protect_js_tags(text));
  ASSERT_TRUE(install_dsh_mcp(doc).ok());
  const auto written = emit_yaml(doc);
  ASSERT_TRUE(written.ok()) << written.error();
  const std::string out = restore_js_tags(*written);
  // The emitter picks its own quoting: the function text loses its single quotes and '' becomes
  // "". The test therefore looks for single lines and does not compare with the input text.
  EXPECT_NE(out.find("onStart: !!js/function function () { return 1 }\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("match: !!js/regexp /^src\\//\n"), std::string::npos) << out;
  EXPECT_NE(out.find("nothing: !!js/undefined \"\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("bvjs"), std::string::npos) << out;
  // Read again the same way, it is the same document.
  EXPECT_TRUE(yaml_equal(parse_ok(protect_js_tags(out)), doc, KeyOrder::Significant));
}

// Installing twice has to give the same as installing once. The old brastonvik-image entry is
// replaced as a whole, so "url: old" is gone, but it keeps its place between fs and web.
TEST(ImageToolEntries, HermesEntryIsAddedOnceAndKeepsTheUsersServers) {
  YamlValue root = parse_ok(
      "mcp_servers:\n  fs:\n    command: npx\n  brastonvik-image:\n    url: old\n  web:\n"
      "    url: http://localhost:1\nmodel: x\n");
  ASSERT_TRUE(install_hermes_mcp(root).ok());
  ASSERT_TRUE(install_hermes_mcp(root).ok());
  const YamlValue& servers = *root.find("mcp_servers");
  EXPECT_EQ(keys_of(servers), (std::vector<std::string>{"fs", "brastonvik-image", "web"}));
  EXPECT_EQ(*emit_yaml(*servers.find("brastonvik-image")),
            "url: http://127.0.0.1:41837/mcp\ntimeout: 300\nconnect_timeout: 30\n");

  YamlValue odd = parse_ok("mcp_servers: none\nagent: 1\n");
  ASSERT_TRUE(install_hermes_mcp(odd).ok());
  EXPECT_EQ(*emit_yaml(odd),
            "mcp_servers:\n  brastonvik-image:\n    url: http://127.0.0.1:41837/mcp\n"
            "    timeout: 300\n    connect_timeout: 30\nagent: 1\n");
}

// An item counts if its insert is a list holding a mapping whose id is exactly
// mcp-brastonvik-image; tags on the item, the list or the mapping make no difference. A mapping in
// place of the list, the id on the item itself, a longer id or a bare string does not count.
TEST(ImageToolEntries, DshItemIsRecognisedThroughTags) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"insert: [{id: mcp-brastonvik-image}]", true},
      {"insert: [{id: other}, {id: 'mcp-brastonvik-image', name: x}]", true},
      {"!bvjs/item {insert: !bvjs/list [!bvjs/m {id: mcp-brastonvik-image}]}", true},
      {"insert: []", false},
      {"insert: {id: mcp-brastonvik-image}", false},
      {"id: mcp-brastonvik-image", false},
      {"insert: [{id: mcp-brastonvik-image-2}]", false},
      {"insert: [mcp-brastonvik-image]", false},
      {"just text", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(has_dsh_image_entry(parse_ok(text)), expected) << text;
  }
}

// Old image items are removed wherever they stand and one fresh item is appended. The four items
// here, two of them old, become three; the second call replaces the item the first one added, so
// the count stays 3.
TEST(ImageToolEntries, DshItemMovesToTheEndExactlyOnce) {
  YamlValue items = parse_ok(
      "- id: llm-pi-ai\n  name: \"@deepseek-ai/dsh-llm-pi-ai\"\n"
      "- insert:\n    - id: mcp-brastonvik-image\n"
      "- id: mine\n"
      "- insert:\n    - id: mcp-brastonvik-image\n      name: stale\n");
  ASSERT_TRUE(install_dsh_mcp(items).ok());
  ASSERT_TRUE(install_dsh_mcp(items).ok());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(*items.items()[0].find("id")->as_string(), "llm-pi-ai");
  EXPECT_EQ(*items.items()[1].find("id")->as_string(), "mine");
  EXPECT_EQ(*emit_yaml(items),
            "- id: llm-pi-ai\n"
            "  name: \"@deepseek-ai/dsh-llm-pi-ai\"\n"
            "- id: mine\n"
            "- insert:\n"
            "    - id: mcp-brastonvik-image\n"
            "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
            "      config:\n"
            "        serverName: brastonvik-image\n"
            "        transport: streamable-http\n"
            "        url: http://127.0.0.1:41837/mcp\n"
            "        toolCallTimeoutMs: 300000\n");

  // An empty list is a good start and gets the one item, while a mapping is refused because there
  // is no list to append to.
  YamlValue empty = YamlValue::sequence();
  ASSERT_TRUE(install_dsh_mcp(empty).ok());
  EXPECT_EQ(empty.size(), 1u);

  YamlValue not_a_list = parse_ok("a: 1\n");
  const Status refused = install_dsh_mcp(not_a_list);
  EXPECT_EQ(refused.error(), "格式不认识");
}

}  // namespace
}  // namespace dure
