// Hermes: the three blocks rewritten at the end of config.yaml, every other line kept, quoting
// kept honest, the user's later choice of provider, and restore from the clean copy.
#include "clients/writers/hermes.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Runs apply, read and restore on a config.yaml under the fixture's home and checks the result in
// two ways: as raw text, for the lines and comments that must survive, and through yaml-cpp, for
// what another reader makes of it. The file is parsed afresh on each access, so a check sees the
// latest write. Restore has two paths, and the tests choose between them: a file unchanged since
// the apply goes back to the clean copy as it was, while one with an added line is merged.
class Hermes : public test::WriterTest {
 protected:
  fs::path config() const { return home() / ".hermes" / "config.yaml"; }
  YAML::Node yaml() const { return YAML::Load(read_file(config())); }
  std::string model_provider() const { return yaml()["model"]["provider"].as<std::string>(); }
};

TEST_F(Hermes, BlocksMoveToTheEndOtherLinesStay) {
  const std::string before =
      "# top\n"
      "model: gpt-4o   # a plain name\n"
      "\n"
      "providers:\n"
      "  mine:\n"
      "    # inside the block: goes\n"
      "    api_key: \"007\"\n"
      "# after the block: stays\n"
      "\n"
      "agent:\n"
      "  max_turns: 60\n"
      "mcp_servers: {}\n"
      "tail: \"no\"\n";
  write_file(config(), before);
  ASSERT_TRUE(hermes_apply(ctx(), test::sample_setup()).ok());
  const std::string after = read_file(config());
  const std::string kept =
      "# top\n"
      "\n"
      "# after the block: stays\n"
      "\n"
      "agent:\n"
      "  max_turns: 60\n"
      "tail: \"no\"\n";
  // The model line, the providers block and even the empty mcp_servers are cut from their places,
  // to be written again at the end. A comment inside a block goes with it; one at the left margin
  // after the block does not.
  ASSERT_TRUE(after.starts_with(kept)) << after;
  const std::string blocks = after.substr(kept.size());
  EXPECT_TRUE(blocks.starts_with("providers:\n")) << blocks;
  EXPECT_LT(blocks.find("\nmodel:\n"), blocks.find("\nmcp_servers:\n"));
  EXPECT_EQ(blocks.find("# inside"), std::string::npos);

  // An independent reader sees quoted strings as quoted, so they stay strings.
  YAML::Node y = yaml();
  // yaml-cpp gives a quoted scalar the tag "!". Without the quotes 007 could be read as a number
  // and no as a boolean, so the tag is checked and not just the text.
  EXPECT_EQ(y["providers"]["mine"]["api_key"].Tag(), "!");
  EXPECT_EQ(y["providers"]["mine"]["api_key"].as<std::string>(), "007");
  EXPECT_EQ(y["tail"].Tag(), "!");
  EXPECT_EQ(y["model"]["provider"].as<std::string>(), "custom:brastonvik-intl");
  EXPECT_TRUE(y["model"].IsMap()) << "a plain model name becomes a section";

  ASSERT_TRUE(hermes_restore(ctx()).ok());
  EXPECT_EQ(read_file(config()), before) << "right after one connection: the user's very text";
}

TEST_F(Hermes, TheUsersLaterProviderStays) {
  ASSERT_TRUE(hermes_apply(ctx(), test::sample_setup()).ok());
  struct Case {
    std::string provider;
    bool kept;
  };
  // The cases share one file, so each starts from what the last one left. The helper's ids count
  // as its own with or without "custom:", and the apply then sets its default again; openrouter is
  // the user's choice and stays.
  for (const Case& c : {Case{"openrouter", true}, Case{"custom:brastonvik-cn", false},
                        Case{"brastonvik-cn", false}}) {
    std::string text = read_file(config());
    // The current value is looked up each time because it differs from case to case: after the
    // first one the file still says openrouter.
    const std::string now = "provider: " + model_provider();
    text.replace(text.find(now), now.size(), "provider: " + c.provider);
    write_file(config(), text);
    Result<std::string> r = hermes_apply(ctx(), test::sample_setup());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(model_provider(), c.kept ? c.provider : "custom:brastonvik-intl") << c.provider;
    EXPECT_EQ(r->find("默认模型还是你原来选的") != std::string::npos, c.kept) << *r;
  }
}

TEST_F(Hermes, KeyFieldsComeBackFromTheCleanCopy) {
  write_file(config(),
             "model:\n  provider: openrouter\n  default: x\n  key_env: OPENROUTER_KEY\n"
             "  api_key: sk-or\n  api_mode: chat_completions\n");
  ASSERT_TRUE(hermes_apply(ctx(), test::sample_setup()).ok());
  YAML::Node m = yaml()["model"];
  // Apply takes the old provider's key fields out of the model section, so only the clean copy
  // still has them when restore needs them.
  EXPECT_FALSE(m["key_env"]);
  EXPECT_FALSE(m["api_key"]);
  // Something else changes before the restore, so the restored value is merged, not copied.
  write_file(config(), read_file(config()) + "extra: 1\n");
  ASSERT_TRUE(hermes_restore(ctx()).ok());
  m = yaml()["model"];
  EXPECT_EQ(m["provider"].as<std::string>(), "openrouter");
  EXPECT_EQ(m["key_env"].as<std::string>(), "OPENROUTER_KEY");
  EXPECT_EQ(m["api_key"].as<std::string>(), "sk-or");
  EXPECT_EQ(m["api_mode"].as<std::string>(), "chat_completions");
  EXPECT_EQ(yaml()["extra"].as<int>(), 1);
  // Neither section was in the file before the apply, so restore removes them whole and leaves no
  // empty ones.
  EXPECT_FALSE(yaml()["providers"]);
  EXPECT_FALSE(yaml()["mcp_servers"]);
}

TEST_F(Hermes, PlainModelNameComesBack) {
  write_file(config(), "model: gpt-4o\nx: 1\n");
  ASSERT_TRUE(hermes_apply(ctx(), test::sample_setup()).ok());
  write_file(config(), read_file(config()) + "y: 2\n");
  ASSERT_TRUE(hermes_restore(ctx()).ok());
  EXPECT_EQ(yaml()["model"].as<std::string>(), "gpt-4o");
  // The merged model line lands at the end, after the user's new y, because its block was moved
  // there by the apply. Only the untouched-file path gives back the old position.
  EXPECT_EQ(read_file(config()), "x: 1\ny: 2\nmodel: gpt-4o\n");
}

TEST_F(Hermes, BrokenFilesAreRefusedAndKept) {
  struct Case {
    std::string text;
    std::string error;  // a prefix when it ends in "："
  };
  // The first text is valid YAML, but a root mapping in braces has no lines of its own to cut
  // blocks from, so it gets a different error. A duplicate key counts as unparsable, and a list or
  // a bare string as an unknown format.
  const std::vector<Case> cases = {
      {"{model: gpt-4o, agent: {max_turns: 3}}\n",
       "config.yaml 的写法特殊，没敢改；把它发给客服看看"},
      {"model: [unclosed\n", "config.yaml 解析不了："},
      {"a: 1\na: 2\n", "config.yaml 解析不了："},
      {"model:\n  api_key: \"sk-abc\n  base_url: x\nagent: 1\n", "config.yaml 解析不了："},
      {"- one\n- two\n", "config.yaml 格式不认识"},
      {"just text\n", "config.yaml 格式不认识"},
  };
  for (const auto& c : cases) {
    // A new home for each case makes the backup count meaningful: zero shows that the refusal came
    // before any copy was made.
    test::TempDir dir;
    const fs::path file = dir.path() / ".hermes" / "config.yaml";
    write_file(file, c.text);
    Result<std::string> r = hermes_apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_FALSE(r.ok()) << c.text;
    test::expect_error_text(r.error(), c.error);
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_EQ(test::backup_count(dir.path()), 0u);
  }
  // The text names a helper provider but never closes its list, so restore cannot work on it,
  // reports the parse error and leaves the bytes alone.
  const std::string marked = "providers:\n  brastonvik: {api_key: [\n";
  write_file(config(), marked);
  Result<std::string> r = hermes_restore(ctx());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("config.yaml 解析不了：")) << r.error();
  EXPECT_EQ(read_file(config()), marked);
}

TEST_F(Hermes, TextIsWrittenAsUtf8WithOnlyTheNeededEscapes) {
  write_file(config(),
             "providers:\n"
             "  mine:\n"
             "    name: \"国外\\ufffe\"\n"
             "    note: \"国内\\u2028线路\"\n"
             "    plain: 国内\n");
  Result<std::string> r = hermes_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string after = read_file(config());
  EXPECT_NE(after.find("    name: \"国外\\ufffe\"\n"), std::string::npos) << after;
  EXPECT_NE(after.find("    note: \"国内\\u2028线路\"\n"), std::string::npos) << after;
  EXPECT_NE(after.find("    plain: 国内\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("\\u56fd"), std::string::npos) << after;
}

TEST_F(Hermes, ReadTakesStringKeysOnly) {
  write_file(config(),
             "providers:\n"
             "  brastonvik: {api_key: sk-a, models: {m1: {}, m2: {}}}\n"
             "  brastonvik-cn: {api_key: 5}\n"
             "  brastonvikx: {api_key: sk-x}\n"
             "  brastonvik-intl: {api_key: sk-b, models: [m1]}\n");
  // Two of the four entries count. The key 5 is a number and brastonvikx is not a helper id.
  // Models are counted in a mapping only, so m1 and m2 give 2 and the list gives 0.
  EXPECT_EQ(hermes_read(ctx()), (std::vector<KeyUse>{{"sk-a", 2}, {"sk-b", 0}}));
  EXPECT_FALSE(is_app_hermes_provider("custom"));
  EXPECT_TRUE(is_app_hermes_provider("custom:brastonvik"));
  EXPECT_FALSE(is_app_hermes_provider("custom:brastonvikx"));
}

}  // namespace
}  // namespace dure
