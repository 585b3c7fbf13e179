/*
 * Tests a YAML layer that reads text into typed values, compares and edits them, and writes them
 * back in block style. Most tests go round in a circle: build or parse a value, emit it, parse the
 * result, then require an equal value and often identical text on a second emit. That loop shows
 * that strings do not turn into numbers, booleans or dates, that tags survive, and that output is
 * stable. Others pin the strict side: duplicate keys, unclosed quotes, several documents, huge
 * alias expansion and deep nesting are refused with a message.
 */
#include "clients/formats/yaml_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "yaml_test_util.h"

namespace dure {
namespace {

using test::emit_ok;
using test::keys_of;
using test::parse_ok;

// Strings that other YAML readers would take for something else, and ones that are only awkward.
const std::vector<std::string> kHostileStrings = {"123",
                                                  "true",
                                                  "off",
                                                  "1.5",
                                                  "~",
                                                  "",
                                                  " x",
                                                  "x ",
                                                  "a: b",
                                                  "#x",
                                                  "!x",
                                                  "&a",
                                                  "*a",
                                                  "中文配置",
                                                  "a\u2028b",
                                                  "c\u2029d",
                                                  "yes",
                                                  "No",
                                                  "ON",
                                                  "y",
                                                  "N",
                                                  "null",
                                                  "NULL",
                                                  "0x1F",
                                                  "0o17",
                                                  "017",
                                                  "0b101",
                                                  "1_000",
                                                  "1:20",
                                                  "2024-01-02",
                                                  "2001-12-14t21:59:43.10-05:00",
                                                  ".inf",
                                                  "-.inf",
                                                  ".NaN",
                                                  "-.5",
                                                  "+1",
                                                  "1e3",
                                                  "<<",
                                                  "=",
                                                  "-",
                                                  "- a",
                                                  "--- x",
                                                  "...",
                                                  "? x",
                                                  "a #b",
                                                  "a:",
                                                  "x:\ty",
                                                  "line1\nline2",
                                                  "tab\there",
                                                  "'q'",
                                                  "\"dq\"",
                                                  "%x",
                                                  "@x",
                                                  "`x",
                                                  "|x",
                                                  ">x",
                                                  "{a}",
                                                  "[a]",
                                                  ",a",
                                                  "back\\slash",
                                                  "del\x7f",
                                                  "nel\xc2\x85",
                                                  "\xef\xbb\xbf"
                                                  "bom",
                                                  "nbsp\xc2\xa0",
                                                  "\xe3\x80\x80ideographic",
                                                  "emoji 😀",
                                                  "brastonvik-image",
                                                  "http://127.0.0.1:41837/mcp",
                                                  "custom:brastonvik-cn"};

// Each string is placed as a mapping value, as a key and as a sequence item, since a text harmless
// in one place can be read as structure in another.
TEST(YamlStrings, HostileStringsStayStringsAsValuesAndKeys) {
  for (const auto& s : kHostileStrings) {
    YamlValue doc = YamlValue::mapping();
    doc.set("value", YamlValue::string(s));
    doc.set(s.empty() ? "value2" : s, YamlValue::string("key test"));
    YamlValue list = YamlValue::sequence();
    list.push_back(YamlValue::string(s));
    doc.set("list", list);

    const std::string text = emit_ok(doc);
    const YamlValue back = parse_ok(text);
    ASSERT_NE(back.find("value"), nullptr) << text;
    // find succeeds even if the type was lost, so the pointer from as_string is what tells that,
    // for example, "123" came back as an integer.
    ASSERT_NE(back.find("value")->as_string(), nullptr) << "[" << s << "] became a non-string:\n"
                                                        << text;
    EXPECT_EQ(*back.find("value")->as_string(), s) << text;
    EXPECT_NE(back.find(s.empty() ? "value2" : s), nullptr) << text;
    EXPECT_EQ(*back.find("list")->items()[0].as_string(), s) << text;
    EXPECT_TRUE(yaml_equal(back, doc, KeyOrder::Significant)) << text;
    // Emitting what was read from our own output gives the same text.
    EXPECT_EQ(emit_ok(back), text);
  }
}

TEST(YamlStrings, QuotedScalarsReadFromTextStayStrings) {
  // Two entries are not simply quoted words: \L is YAML's escape for the line separator U+2028,
  // and the block scalar under o keeps its final newline, so its value is "123" plus a newline.
  const std::string text =
      "a: '123'\nb: \"true\"\nc: 'off'\nd: '1.5'\ne: '~'\nf: ''\ng: ' x'\nh: 'a: b'\n"
      "i: '#x'\nj: '!x'\nk: '&a'\nl: '*a'\nm: 中文\nn: \"a\\Lb\"\no: |\n  123\n";
  const YamlValue doc = parse_ok(text);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "123"}, {"b", "true"}, {"c", "off"},  {"d", "1.5"},      {"e", "~"},
      {"f", ""},    {"g", " x"},   {"h", "a: b"}, {"i", "#x"},       {"j", "!x"},
      {"k", "&a"},  {"l", "*a"},   {"m", "中文"}, {"n", "a\u2028b"}, {"o", "123\n"}};
  // The checks run on the value after one write and read, so a string type lost in either
  // direction shows up.
  const YamlValue again = parse_ok(emit_ok(doc));
  for (const auto& [key, value] : expected) {
    ASSERT_NE(again.find(key), nullptr) << key;
    const std::string* s = again.find(key)->as_string();
    ASSERT_NE(s, nullptr) << key << " is no longer a string";
    EXPECT_EQ(*s, value) << key;
  }
}

TEST(YamlStrings, QuotingRule) {
  // Everything another reader could take for a number, boolean, null, date, indicator or
  // structure is quoted; ordinary words, URLs and provider names stay plain.
  const std::vector<std::string> plain_ok = {"中文配置",
                                             "emoji 😀",
                                             "brastonvik-image",
                                             "back\\slash",
                                             "http://127.0.0.1:41837/mcp",
                                             "custom:brastonvik-cn",
                                             "streamable-http",
                                             "a b",
                                             "x.y",
                                             "yesterday",
                                             "glm-5.3"};
  for (const auto& s : kHostileStrings) {
    // A hostile string is expected to stay plain if it is also in the list above, and to be quoted
    // otherwise. New hostile strings that need no quotes must therefore be added to both lists.
    const bool expected_plain = std::find(plain_ok.begin(), plain_ok.end(), s) != plain_ok.end();
    EXPECT_EQ(yaml_string_needs_quotes(s), !expected_plain) << "[" << s << "]";
  }
  // This loop adds the ordinary strings that are not in the hostile list. "yesterday" must not be
  // quoted for starting like yes, nor "glm-5.3" for ending in a number.
  for (const auto& s : plain_ok) EXPECT_FALSE(yaml_string_needs_quotes(s)) << s;
}

TEST(YamlStrings, PlainScalarsAreWrittenAsTheyWereRead) {
  // A plain yes or 0755 means something to the client's own (YAML 1.1) reader; keep it plain.
  const std::string text = "a: yes\nb: 0755\nc: 1.5\nd: true\ne: plain text\nf: 1024000\n";
  // Reading has to keep the spelling of a plain scalar beside its type: writing 0755 back from a
  // number alone would lose the leading zero.
  EXPECT_EQ(emit_ok(parse_ok(text)), text);
}

TEST(YamlTypes, ScalarsReadAsTheirTypes) {
  const YamlValue doc =
      parse_ok("i: 1024000\nf: 1024000.0\ns: '1024000'\nb: false\nn: ~\nh: 0x10\nneg: -3\n");
  EXPECT_EQ(doc.find("i")->as_int(), 1024000);
  // Types are not converted: 1024000.0 is a float although its value is whole, and the quoted
  // digits on the next line are a string, so as_int gives nullopt for both.
  EXPECT_EQ(doc.find("f")->as_int(), std::nullopt);
  EXPECT_EQ(doc.find("s")->as_int(), std::nullopt);
  EXPECT_EQ(*doc.find("s")->as_string(), "1024000");
  EXPECT_EQ(doc.find("b")->as_bool(), false);
  EXPECT_TRUE(doc.find("n")->is_null());
  EXPECT_EQ(doc.find("h")->as_int(), 16);
  EXPECT_EQ(doc.find("neg")->as_int(), -3);
}

TEST(YamlEquality, TypedDeepEquality) {
  // The two flags are the expected answers for the same pair, first with mapping order ignored,
  // which is the default, then with it significant.
  struct Case {
    std::string a, b;
    bool ignoring_order, with_order;
  };
  // Equality goes by type and value, not by spelling: 0x10 equals 16 and 1.00 equals 1.0, yet the
  // integer 1 differs from the float 1.0 and from the string '1', as a key too. Sequences are
  // ordered in both modes, so [1, 2] never equals [2, 1], while the mappings inside a sequence
  // follow the chosen mode. A tag is part of the value.
  const std::vector<Case> cases = {
      {"a: 1", "a: '1'", false, false},
      {"a: 1", "a: 1.0", false, false},
      {"a: 1.0", "a: 1.00", true, true},
      {"a: 0x10", "a: 16", true, true},
      {"a: true", "a: True", true, true},
      {"a: ~", "a: null", true, true},
      {"a: ~", "a:", true, true},
      {"a: ~", "a: ''", false, false},
      {"a: x", "a: 'x'", true, true},
      {"{a: 1, b: {c: 2, d: 3}}", "{b: {d: 3, c: 2}, a: 1}", true, false},
      {"[1, 2]", "[2, 1]", false, false},
      {"[{a: 1, b: 2}]", "[{b: 2, a: 1}]", true, false},
      {"a: !bvjs/x 1", "a: 1", false, false},
      {"a: !bvjs/x 1", "a: !bvjs/x 1", true, true},
      {"a: {}", "a: []", false, false},
      {"a: 1", "a: 1\nb: 2", false, false},
      {"1: x", "'1': x", false, false},
  };
  for (const auto& c : cases) {
    const YamlValue a = parse_ok(c.a);
    const YamlValue b = parse_ok(c.b);
    EXPECT_EQ(yaml_equal(a, b), c.ignoring_order) << c.a << " vs " << c.b;
    // The swapped call shows that the answer does not depend on which side comes first, for
    // instance when one mapping has an additional key.
    EXPECT_EQ(yaml_equal(b, a), c.ignoring_order) << c.b << " vs " << c.a;
    EXPECT_EQ(yaml_equal(a, b, KeyOrder::Significant), c.with_order) << c.a << " vs " << c.b;
  }
  // Built values and read values compare by type, not by how they were made.
  YamlValue built = YamlValue::mapping();
  built.set("n", YamlValue::integer(300));
  built.set("s", YamlValue::string("300"));
  built.set("b", YamlValue::boolean(false));
  EXPECT_TRUE(yaml_equal(built, parse_ok("n: 300\ns: '300'\nb: false")));
  EXPECT_FALSE(yaml_equal(built, parse_ok("n: '300'\ns: '300'\nb: false")));
}

TEST(YamlEquality, LargeMappingsIgnoringOrder) {
  // The same 200 entries are listed in opposite orders, so no entry faces its partner by position
  // and each has to be looked up by key.
  std::string forward, backward;
  for (int i = 0; i < 200; ++i)
    forward += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  for (int i = 199; i >= 0; --i) {
    backward += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  EXPECT_TRUE(yaml_equal(parse_ok(forward), parse_ok(backward)));
  EXPECT_FALSE(yaml_equal(parse_ok(forward), parse_ok(backward + "k200: 1\n")));
  // Both sides now have 201 entries, so the count cannot settle it; the difference is that k200 is
  // an integer on one side and a string on the other.
  EXPECT_FALSE(yaml_equal(parse_ok(forward + "k200: 1\n"), parse_ok(backward + "k200: '1'\n")));
}

TEST(YamlMapping, SwapRemovalAndOrderKeepingRemoval) {
  YamlValue map = parse_ok("a: 1\nb: 2\nc: 3\nd: 4\n");
  EXPECT_TRUE(map.swap_remove("b"));
  // The last entry moves into the gap: taking b out of a, b, c, d puts d in second place, which
  // gives a, d, c. Callers that care about order need remove_if, shown below.
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "d", "c"}));
  EXPECT_TRUE(map.swap_remove("c"));  // the last one: nothing moves
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "d"}));
  EXPECT_FALSE(map.swap_remove("zz"));

  YamlValue providers = parse_ok("brastonvik: 1\nopenrouter: 2\nbrastonvik-cn: 3\nmine: 4\n");
  // The two matching keys are not adjacent, and the entries left over must keep their relative
  // order. The return value is the number removed.
  EXPECT_EQ(providers.remove_if([](const std::string& k) { return k.starts_with("brastonvik"); }),
            2u);
  EXPECT_EQ(keys_of(providers), (std::vector<std::string>{"openrouter", "mine"}));

  // set replaces in place and appends new keys; only string keys are looked at.
  YamlValue m = parse_ok("x: 1\n1: int key\ny: 2\n");
  m.set("x", YamlValue::string("new"));
  // The mapping already holds the integer key 1, but set matches string keys, so this becomes a
  // fourth entry. keys_of shows both as "1", hence the look at the entries by position.
  m.set("1", YamlValue::string("string key"));
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"x", "1", "y", "1"}));
  EXPECT_EQ(*m.entries()[0].value.as_string(), "new");
  EXPECT_EQ(*m.entries()[1].value.as_string(), "int key");
  // The integer key and the string key must still be two different keys after writing; written
  // alike, they would be refused as duplicates on reading.
  const YamlValue back = parse_ok(emit_ok(m));
  EXPECT_TRUE(yaml_equal(back, m, KeyOrder::Significant));
}

TEST(YamlTags, TagsComeBackInShortForm) {
  // Tags are tried on quoted, plain and empty scalars and on both kinds of collection.
  const std::string text =
      "fn: !!js/function 'function () { return 1 }'\n"
      "re: !!js/regexp /ab+c/i\n"
      "un: !!js/undefined ''\n"
      "local: !bvjs/function x\n"
      "map: !bvjs/thing\n  a: 1\n"
      "seq: !bvjs/list\n  - 1\n"
      "str: !!str 12\n";
  const YamlValue doc = parse_ok(text);
  const std::string out = emit_ok(doc);
  // `!<` opens the long, verbatim form of a tag, which must not show up in the output.
  EXPECT_EQ(out.find("!<"), std::string::npos) << out;
  // The quotes of the source are dropped because this text is readable without them. The value 12
  // under !!str gets quotes, since plain it would look like a number.
  EXPECT_NE(out.find("fn: !!js/function function () { return 1 }\n"), std::string::npos) << out;
  EXPECT_NE(out.find("re: !!js/regexp /ab+c/i\n"), std::string::npos) << out;
  EXPECT_NE(out.find("un: !!js/undefined \"\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("local: !bvjs/function x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("map: !bvjs/thing\n  a: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("seq: !bvjs/list\n  - 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("str: !!str \"12\"\n"), std::string::npos) << out;
  EXPECT_TRUE(yaml_equal(parse_ok(out), doc, KeyOrder::Significant));
  // A tagged value counts as the value under the tag.
  EXPECT_TRUE(doc.find("map")->is_mapping());
  EXPECT_EQ(doc.find("map")->tag(), "!bvjs/thing");
  EXPECT_EQ(*doc.find("str")->as_string(), "12");
}

TEST(YamlEmit, BlockStyleAndStable) {
  // The samples mix flow and block collections, nested sequences, literal and folded text, an
  // anchor with its alias, a sequence used as a key, and the different ways to write null.
  const std::vector<std::string> corpus = {
      "{a: [1, 2], b: {c: d}, e: [], f: {}, g: ~}",
      "- [a, [b, c]]\n- {x: {y: [z]}}\n- []\n- - nested\n",
      "# comment\nproviders:\n  brastonvik:\n    name: Brastonvik 国模\n    base_url: "
      "https://api.example.com/v1\n    models:\n      glm-5.3:\n        context_length: 800000\n"
      "        supports_vision: false\nmodel: plain-string\n",
      "text: |\n  line one\n  line two\nfolded: >\n  a\n  b\nkey with spaces: v\n\"quoted key\": "
      "1\n",
      "base: &b {x: 1, y: [1, 2]}\nuse: *b\n",
      "? [complex, key]\n: value\n",
      "empty_value:\nnull_value: null\n'': empty key\n",
  };
  for (const auto& text : corpus) {
    const YamlValue doc = parse_ok(text);
    const std::string once = emit_ok(doc);
    // Block style: the only flow collections left are empty ones.
    std::string bare = once;
    for (const std::string empty : {"{}", "[]"}) {
      // Each turn erases the two characters it found, so the loop ends. The check after it relies
      // on the samples having no braces or brackets inside their scalars; one such text would fail
      // without any flow style being left.
      for (auto at = bare.find(empty); at != std::string::npos; at = bare.find(empty)) {
        bare.erase(at, 2);
      }
    }
    EXPECT_EQ(bare.find_first_of("{["), std::string::npos) << once;
    // Writing what was just written must change nothing, so saving a file again without edits
    // leaves it alone.
    EXPECT_EQ(emit_ok(parse_ok(once)), once) << text;
    EXPECT_TRUE(yaml_equal(parse_ok(once), doc, KeyOrder::Significant)) << once;
  }
  EXPECT_EQ(emit_ok(parse_ok("{a: [1, 2], b: {c: d}, e: [], f: {}}")),
            "a:\n  - 1\n  - 2\nb:\n  c: d\ne: []\nf: {}\n");
  // The alias is written out as a full copy and the anchor disappears, so the two mappings are
  // independent in the output.
  EXPECT_EQ(emit_ok(parse_ok("base: &b {x: 1}\nuse: *b\n")), "base:\n  x: 1\nuse:\n  x: 1\n");
  // Plain scalars that cannot stay plain: line separators are escaped (YAML 1.1 breaks lines
  // there) and document markers are quoted.
  EXPECT_EQ(emit_ok(parse_ok("k: a\u2028b\tc\n")), "k: \"a\\u2028b\\tc\"\n");
  // The leading space makes `---` an ordinary scalar in the input. Written at the start of a line
  // without quotes it would be a document marker.
  EXPECT_EQ(emit_ok(parse_ok(" ---\n")), "\"---\"\n");
  EXPECT_EQ(emit_ok(parse_ok("- --- x\n- ...\n")), "- \"--- x\"\n- \"...\"\n");
  EXPECT_EQ(emit_ok(YamlValue::mapping()), "{}\n");
  // A default-constructed value is null and is written as `~`, unlike an empty mapping, which is
  // `{}`.
  EXPECT_EQ(emit_ok(YamlValue()), "~\n");
}

TEST(YamlEmit, TextStaysUtf8AndOnlyWhatMustBeIsEscaped) {
  struct Case {
    std::string text, written;
  };
  const std::vector<Case> cases = {
      {"国外", "国外"},
      {"国外: 线路", "\"国外: 线路\""},
      {"国外\u2028线路", "\"国外\\u2028线路\""},
      {"线路\uFFFE", "\"线路\\ufffe\""},
      {"\uFFFF国", "\"\\uffff国\""},
      {"国\x7F", "\"国\\x7f\""},
      {"é\x01\t\"\\ü\u0085\uFEFF", "\"é\\x01\\t\\\"\\\\ü\\x85\\ufeff\""},
      {"😀\u2029", "\"😀\\u2029\""},
  };
  for (const auto& c : cases) {
    YamlValue doc = YamlValue::mapping();
    doc.set("k", YamlValue::string(c.text));
    // The same text is used as a key as well, so the expected output contains the written form
    // twice and both places must escape alike.
    doc.set(c.text, YamlValue::integer(1));
    const std::string text = emit_ok(doc);
    EXPECT_EQ(text, "k: " + c.written + "\n" + c.written + ": 1\n") << c.text;
    EXPECT_TRUE(yaml_equal(parse_ok(text), doc, KeyOrder::Significant)) << text;
  }
  // A value whose text reads like the placeholder of an escaped one is written as it is.
  YamlValue doc = YamlValue::mapping();
  doc.set("a", YamlValue::string("bvesc0z"));
  doc.set("b", YamlValue::string("x\u2028"));
  EXPECT_EQ(emit_ok(doc), "a: bvesc0z\nb: \"x\\u2028\"\n");
}

TEST(YamlEmit, ValuesThatCannotBeKeptAreRefused) {
  YamlValue bad_text = YamlValue::mapping();
  // The bytes 0xFF and 0xFE are not valid UTF-8, so the string has no faithful YAML form;
  // emit_yaml must return an error and no altered text.
  bad_text.set("s", YamlValue::string("broken \xff\xfe utf-8"));
  ASSERT_FALSE(emit_yaml(bad_text).ok());
  EXPECT_EQ(emit_yaml(bad_text).error(), "有个值写成 YAML 会走样（可能不是 UTF-8 文字），没敢写");

  YamlValue duplicate = YamlValue::mapping();
  // The entries are pushed directly because set would replace the first one instead of adding a
  // second. One key is built as a string and the other as a plain scalar, but both mean the string
  // a, so they count as the same key.
  duplicate.entries().push_back({YamlValue::string("a"), YamlValue::integer(1)});
  duplicate.entries().push_back({YamlValue::plain("a"), YamlValue::integer(2)});
  EXPECT_FALSE(emit_yaml(duplicate).ok());
}

TEST(YamlRead, StrictReading) {
  struct Case {
    std::string text, message;
  };
  // The second field is a part of the expected message. Lines and columns count from 1, and for an
  // unclosed string they point at the opening quote: in `  api_key: "` that is column 12. Keys are
  // compared by value, so 1 and 0x1 clash, and a doubled single quote or a backslashed double
  // quote does not close a string.
  const std::vector<Case> refused = {
      {"a: 1\nb: 2\na: 3\n", "line 3, column 1: duplicate key \"a\""},
      {"top:\n  x: 1\n  x: 2\n", "line 3, column 3: duplicate key \"x\""},
      {"{a: 1, a: 2}", "duplicate key \"a\""},
      {"1: a\n0x1: b\n", "duplicate key"},
      {"a: 1\n---\nb: 2\n", "line 2, column 1: more than one document"},
      {"a: 1\n---\n", "more than one document"},
      {"a: [1, 2\n", "line "},
      {"a: *nowhere\n", ""},
      // A quoted string never closed, which yaml-cpp alone would run to the end of the text.
      {"model:\n  api_key: \"sk-abc\n  base_url: x\nagent: 1\n",
       "line 2, column 12: a quoted string is not closed"},
      {"a: 'it''s\nb: 1\n", "line 1, column 4: a quoted string is not closed"},
      {"a: !!str &x \"abc\n", "a quoted string is not closed"},
      {"- \"a\\\"\n", "a quoted string is not closed"},
      {"\xef\xbb\xbf"
       "a: \"x\n",
       "a quoted string is not closed"},
  };
  for (const auto& c : refused) {
    const auto parsed = parse_yaml(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    // An empty expected message is found in whatever text is returned, so for the unknown alias
    // just the refusal itself is tested.
    EXPECT_NE(parsed.error().find(c.message), std::string::npos) << parsed.error();
  }
  // These are the near misses of the refused texts: 1 and '1' differ in type, a quote inside a
  // plain word or a block scalar opens nothing, a quoted string may run over lines if it is
  // closed, and a single document may carry its start or end marker.
  const std::vector<std::string> accepted = {"",
                                             "# only a comment\n",
                                             "---\na: 1\n",
                                             "a: 1\n...\n",
                                             "1: a\n'1': b\n",
                                             "a: 'it''s'\nb: \"x\\\"\"\n",
                                             "a: |\n  \"open\n",
                                             "a: it's \"x\n",
                                             "- \"a\n  b\"\n",
                                             "\xef\xbb\xbf"
                                             "a: 1\n"};
  for (const auto& text : accepted) EXPECT_TRUE(parse_yaml(text).ok()) << text;
  // Text without content is no error but a null value, so callers expecting a mapping have to
  // handle null.
  EXPECT_TRUE(parse_ok("").is_null());
  EXPECT_TRUE(parse_ok("# x\n").is_null());
}

TEST(YamlRead, AliasExpansionAndNestingAreCapped) {
  // Each line holds nine aliases of the line before, so a has 9 items, b stands for 81, and j, the
  // tenth, for 9^10, about 3.5 billion. Ten short lines are enough, which is why the limit must
  // count expanded nodes and not the length of the text.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  std::string previous = "a";
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string line = std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) line += (i ? ", *" : "*") + previous;
    bomb += line + "]\n";
    previous = std::string(1, level);
  }
  const auto exploded = parse_yaml(bomb);
  ASSERT_FALSE(exploded.ok());
  EXPECT_NE(exploded.error().find("more than 100000 nodes"), std::string::npos) << exploded.error();

  // The limit the refusal names is the one the parser keeps, however the nesting is written.
  auto flow = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // For example, block(3) gives a k with another k below it, indented by one space: two mappings
  // and the null inside count as three levels.
  auto block = [](int levels) {  // levels - 1 mappings, the last one's value null
    std::string text;
    for (int i = 0; i + 1 < levels; ++i) text += std::string(i, ' ') + "k:\n";
    return text;
  };
  // The pairs at 499 and 500 pin the limit from both sides in both styles, so a change by one
  // level in either is noticed. The last case lies well past the limit and must end in the same
  // message.
  const std::tuple<const char*, std::string, bool> depths[] = {
      {"499 levels in flow style", flow(499), true},
      {"500 levels in flow style", flow(500), false},
      {"499 levels in block style", block(499), true},
      {"500 levels in block style", block(500), false},
      {"1500 levels", flow(1500), false},
  };
  for (const auto& [what, text, ok] : depths) {
    const auto parsed = parse_yaml(text);
    EXPECT_EQ(parsed.ok(), ok) << what;
    if (!ok) {
      EXPECT_NE(parsed.error().find("nested deeper than 499 levels"), std::string::npos)
          << what << ": " << parsed.error();
    }
  }

  // A modest use of aliases is fine.
  const YamlValue doc = parse_ok("base: &b {x: 1}\nuse: *b\nmore: [*b, *b]\n");
  // The alias can be read like a mapping written in place, and the two aliases in the list count
  // as two separate items.
  EXPECT_EQ(doc.find("use")->find("x")->as_int(), 1);
  EXPECT_EQ(doc.find("more")->items().size(), 2u);
}

}  // namespace
}  // namespace dure
