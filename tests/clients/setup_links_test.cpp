/*
 * Checks how a setup link becomes the keys and names that are written into client settings.
 * parse_setup_link validates one link and returns its models, group and default, or an error text
 * that the tests compare exactly. build_setup runs that over several links, keeps the picked
 * models and works out which key is the main one. split_claude_keys then separates Claude models
 * from the rest, and the naming functions turn a key's group and Claude flag into an id and a
 * label. The main key is an index into the key list, so steps that drop or split keys have to move
 * it.
 */
#include "clients/setup_links.h"

#include <gtest/gtest.h>

#include "platform/form.h"

namespace dure {
namespace {

// Sixteen characters after the prefix is the shortest length accepted; the table below refuses 15
// and 129 and accepts 128.
const std::string kKey = "sk-" + std::string(16, 'a');

std::string link(const std::string& query) { return "brastonvik://setup?" + query; }

TEST(SetupLink, ParsesOrRefusesAsTheRulesSay) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The scheme may be in any case but the host may not. Names of 64 characters pass and 65 fail,
  // and a list of nothing but commas counts as zero models, because empty items are dropped before
  // counting.
  const std::vector<Case> cases = {
      {"BRASTONVIK://setup?key=" + kKey + "&models=a", ""},
      {"brastonvik://SETUP?key=" + kKey + "&models=a", "不是 Brastonvik 的配置链接"},
      {"brastonvik:setup?key=" + kKey + "&models=a", "不是 Brastonvik 的配置链接"},
      {"https://setup?key=" + kKey + "&models=a", "不是 Brastonvik 的配置链接"},
      {"not a url", "不是 Brastonvik 的配置链接"},
      {link("key=sk-" + std::string(15, 'a') + "&models=a"), "令牌格式不对"},
      {link("key=sk-" + std::string(129, 'a') + "&models=a"), "令牌格式不对"},
      {link("key=sk-" + std::string(128, 'a') + "&models=a"), ""},
      {link("key=sk-aaaaaaaa_aaaaaaaa&models=a"), "令牌格式不对"},
      {link("key=xx-" + std::string(16, 'a') + "&models=a"), "令牌格式不对"},
      {link("key=" + kKey + "&models=a/b"), "模型名不对：a/b"},
      {link("key=" + kKey + "&models=.a"), "模型名不对：.a"},
      {link("key=" + kKey + "&models=" + std::string(65, 'm')),
       "模型名不对：" + std::string(65, 'm')},
      {link("key=" + kKey + "&models=" + std::string(64, 'm')), ""},
      {link("key=" + kKey + "&models=,,"), "模型要有 1～30 个"},
      {link("key=" + kKey + "&models=a&group=%09x"), "分组名不对"},
      {link("key=" + kKey + "&models=a&group=" +
            [] {
              std::string g;
              // Makes 33 characters of three bytes each, 99 bytes in UTF-8.
              for (int i = 0; i < 33; ++i) g += "国";
              return g;
            }()),
       "分组名不对"},
  };
  for (const auto& c : cases) {
    auto r = parse_setup_link(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(SetupLink, ReadsModelsGroupAndDefault) {
  // The model list decodes to " a ,,b ,a". Trimming the items, dropping the empty one and removing
  // the repeated a leaves a and b in their first order.
  auto r = parse_setup_link(link("key=" + kKey + "&models=+a+,,b%20,a&group=GPT+Pro&group=x"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->models, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->group, "GPT Pro");  // "+" is a space; the first pair wins
  EXPECT_EQ(r->default_model, "a");

  std::string ids;
  // Builds m0 to m30, which is 31 names and one more than allowed.
  for (int i = 0; i < 31; ++i) ids += (i ? "," : "") + std::string("m") + std::to_string(i);
  EXPECT_EQ(parse_setup_link(link("key=" + kKey + "&models=" + ids)).error(), "模型要有 1～30 个");

  // A default that the link does not offer is ignored, not refused. The fallback is not simply the
  // first model: here the third one, kimi-k3, is chosen.
  auto d = parse_setup_link(
      link("key=" + kKey + "&models=glm-5.3,deepseek-v4-pro,kimi-k3&default=nope"));
  EXPECT_EQ(d->default_model, "kimi-k3");
  auto d2 = parse_setup_link(link("key=" + kKey + "&models=glm-5.3,deepseek-v4-pro"));
  EXPECT_EQ(d2->default_model, "glm-5.3");
  auto d3 = parse_setup_link(link("key=" + kKey + "&models=a,b&default=b"));
  EXPECT_EQ(d3->default_model, "b");
}

TEST(SetupLink, BadUtf8DecodesToReplacementCharacters) {
  // These are the first two bytes of a three-byte character. The cut-off sequence gives one
  // U+FFFD, not one per byte.
  EXPECT_EQ(form_decode("%E4%B8"), "\xEF\xBF\xBD");
  // Lower-case hex digits are accepted, a plus becomes a space, and an escape with invalid digits
  // stays as it was written.
  EXPECT_EQ(form_decode("%e5%9b%bd+%zz"), "国 %zz");
}

// Nothing is encoded here, so a group outside ASCII has to be passed in percent-encoded.
std::string key_link(const std::string& group, const std::string& models) {
  return link("key=" + kKey + "&models=" + models + "&group=" + group);
}

TEST(BuildSetup, KeepsPickedModelsAndFindsTheMainKey) {
  SetupRequest req;
  req.links = {key_link("a", "m1,m2"), key_link("b", "n1,n2")};
  // One list per link, by position. The first link does not offer zzz, so that name is dropped and
  // m2 remains. The requested default n2 belongs to the other key, so the first key falls back to
  // its own m2.
  req.picks = {{"m2", "zzz"}, {"n1", "n2"}};
  req.main = 1;
  req.default_model = "n2";
  auto s = build_setup(req);
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->keys.size(), 2u);
  EXPECT_EQ(s->keys[0].models, std::vector<std::string>{"m2"});
  EXPECT_EQ(s->keys[0].default_model, "m2");
  EXPECT_EQ(s->main, 1u);
  EXPECT_EQ(s->keys[1].default_model, "n2");

  req.picks = {{"m1"}, {}};  // the main link's picks are empty: it is dropped, main becomes 0
  s = build_setup(req);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->keys.size(), 1u);
  EXPECT_EQ(s->main, 0u);

  // The second list of picks is still empty, yet the malformed link fails the whole request: a
  // link is checked even if nothing is picked from it.
  req.links = {key_link("a", "m1"), "brastonvik://setup?key=bad&models=a"};
  EXPECT_EQ(build_setup(req).error(), "令牌格式不对");
  EXPECT_EQ(build_setup(SetupRequest{}).error(), "没有收到配置链接");
  req.links = {key_link("a", "m1")};
  req.picks = {{"other"}};
  EXPECT_EQ(build_setup(req).error(), "至少勾一个模型");
  req.links = {key_link("%E5%9B%BD%E6%A8%A1%E5%B9%B3%E4%BB%B7", "m1"),   // 国模平价
               key_link("%E5%B9%B3%E4%BB%B7%E5%9B%BD%E6%A8%A1", "m1")};  // 平价国模
  // The two group names differ only in word order and share one provider id, as the naming test
  // shows, so two such keys would collide in a client's settings.
  req.picks = {{"m1"}, {"m1"}};
  EXPECT_EQ(build_setup(req).error(), "选了两个同分组的令牌，同一个分组选一个就够了");
}

TEST(ProviderNaming, IdsAndLabels) {
  struct Case {
    std::string group;
    bool claude;
    std::string id;
    std::string label;
  };
  // Several spellings of a group may share an id, while the label keeps the group as written. The
  // Claude flag adds a suffix to both.
  const std::vector<Case> cases = {
      {"", false, "brastonvik", "Brastonvik"},
      {"国模平价", false, "brastonvik-cn-value", "Brastonvik 国模平价"},
      {"平价国模", false, "brastonvik-cn-value", "Brastonvik 平价国模"},
      {"国外满血", false, "brastonvik-intl-pro", "Brastonvik 国外满血"},
      {"国外", false, "brastonvik-intl", "Brastonvik 国外"},
      {"特价", true, "brastonvik-lite-claude", "Brastonvik 特价 · Claude"},
      {"GPT Pro", false, "brastonvik-gptpro", "Brastonvik GPT Pro"},
      {"生图", false, "brastonvik-", "Brastonvik 生图"},  // hashed, checked below
  };
  for (const auto& c : cases) {
    SetupKey k;
    k.group = c.group;
    k.claude = c.claude;
    // The bare prefix marks a row whose id ends in a hash, so only its form is checked: eight
    // lower-case hex digits.
    if (c.id == "brastonvik-") {
      std::string id = provider_id(k);
      ASSERT_EQ(id.size(), std::string("brastonvik-").size() + 8) << id;
      // The search starts at 11, the length of the prefix with its hyphen.
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 11), std::string::npos) << id;
    } else {
      EXPECT_EQ(provider_id(k), c.id) << c.group;
    }
    EXPECT_EQ(provider_label(k), c.label);
  }
  SetupKey official = official_key(*find_official_provider("zhipu"), "k");
  EXPECT_EQ(provider_id(official), "brastonvik-official-zhipu");
  EXPECT_EQ(provider_label(official), "Brastonvik 备用 · 智谱 官方");
  EXPECT_EQ(official.models, (std::vector<std::string>{"glm-5.3", "glm-5.3-flash"}));

  // FNV-1a of the bytes of a known text.
  SetupKey hashed;
  hashed.group = "-";
  // The single byte 2d is xored into the 32-bit offset basis 811c9dc5, giving 811c9de8. Multiplied
  // by the prime 01000193 and cut to 32 bits, that is 280c9438.
  EXPECT_EQ(provider_id(hashed), "brastonvik-280c9438");

  SetupKey a, b;
  a.group = "国模平价";
  b.group = "";
  const SetupKey kimi = official_key(*find_official_provider("kimi"), "k");
  // One key gives no summary at all. From two on, the text has the count and the short names,
  // without the product prefix, except that a key without a group has only the product name to
  // show.
  struct Summary {
    std::vector<SetupKey> keys;
    const char* text;
  } summaries[] = {
      {{a}, ""},
      {{a, official}, "（2 套：国模平价、智谱 官方）"},
      {{a, official, kimi}, "（3 套：国模平价、智谱 官方、Kimi 官方）"},
      {{a, b}, "（2 套：国模平价、Brastonvik）"},
  };
  for (const auto& c : summaries) EXPECT_EQ(key_sets_summary(c.keys), c.text);
  EXPECT_EQ(join_key_labels({a, b}), "Brastonvik 国模平价、Brastonvik");
}

// The mixed key becomes two neighbouring keys, so the result is Claude of a, gpt-6 of b, Claude of
// b, and the index of the old main key no longer fits.
TEST(SplitClaudeKeys, MainFollowsThePartsOfTheOldMainKey) {
  dure::Setup s;
  SetupKey only_claude;
  only_claude.group = "a";
  only_claude.models = {"claude-x"};
  only_claude.default_model = "claude-x";
  SetupKey mixed;
  mixed.group = "b";
  mixed.models = {"gpt-6", "claude-x"};
  mixed.default_model = "claude-x";
  s.keys = {only_claude, mixed};
  s.main = 1;
  dure::Setup out = split_claude_keys(s);
  ASSERT_EQ(out.keys.size(), 3u);
  EXPECT_TRUE(out.keys[0].claude);
  EXPECT_FALSE(out.keys[1].claude);
  // The old default, claude-x, went to the Claude part, so the remaining part needs a default
  // among its own models.
  EXPECT_EQ(out.keys[1].default_model, "gpt-6");
  EXPECT_TRUE(out.keys[2].claude);
  // Both the first key and the main key offer claude-x; main follows the old main key.
  EXPECT_EQ(out.main, 2u);
}

}  // namespace
}  // namespace dure
