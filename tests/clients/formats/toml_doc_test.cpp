/*
 * Tests an editor that changes TOML text in place, judging an edit by the exact bytes it leaves
 * and by the tree toml++ reads back from them. The usual path is must_parse, one or more edits,
 * then checked_text, which yields an error instead of text when the result does not read back.
 * Files in the corpus folder carry properties that must hold for whatever TOML is put there, files
 * in the ops folder hold before and after pairs, and short inline texts pin exact cases. The last
 * tests cover refused input, what parse errors may quote, and the escaping helpers.
 */
#include "clients/formats/toml_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "clients/toml_doc_fixture.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using dure::TomlDoc;
using dure::TomlEntries;
using dure::TomlKind;
using dure::TomlPath;
using dure::TomlTableForm;
using dure::TomlValue;
using dure::test::must_parse;
using dure::test::read_file;

namespace {

fs::path toml_fixtures() { return fs::path(DURE_FIXTURES) / "toml"; }

// The scanner must see the same keys as toml++, in every table that is not inside an array.
void expect_keys_match_tree(const TomlDoc& doc, const toml::table& table, const TomlPath& path) {
  // A toml++ table iterates in sorted key order, while keys() answers in document order, so just
  // the scanner's list needs sorting before the two are compared.
  std::vector<std::string> expected;
  for (const auto& [k, v] : table) expected.emplace_back(k.str());
  std::vector<std::string> got = doc.keys(path);
  std::sort(got.begin(), got.end());
  std::string where;
  for (const auto& p : path) where += "/" + p;
  EXPECT_EQ(got, expected) << "table " << where;
  for (const auto& [k, v] : table) {
    // Arrays stop the descent here, which leaves out the tables held by an array of tables; the
    // scanner gives no keys for those either.
    if (!v.is_table()) continue;
    // The path is copied for each child, so one sibling's name does not end up in the path of the
    // next.
    TomlPath sub = path;
    sub.emplace_back(k.str());
    expect_keys_match_tree(doc, *v.as_table(), sub);
  }
}

// Shared payload for the append and put tests. Other checks lean on its content: the CRLF test
// searches for the tail of the second entry, and the many-tables test reads the name back.
const TomlEntries kProvider = {{"name", TomlValue::text("Brastonvik")},
                               {"requires_openai_auth", TomlValue::boolean(false)}};

}  // namespace

TEST(TomlDoc, CorpusComesBackByteForByte) {
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(toml_fixtures() / "corpus")) {
    SCOPED_TRACE(entry.path().filename().string());
    std::string text = read_file(entry.path());
    auto doc = TomlDoc::parse(text);
    ASSERT_TRUE(doc.ok()) << doc.error();
    // With no edit made, both ways of getting the text must give the input back: text() as it
    // stands, and checked_text() after its check.
    EXPECT_EQ(doc->text(), text);
    auto checked = doc->checked_text();
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(*checked, text);
    expect_keys_match_tree(*doc, doc->tree(), {});
    ++files;
  }
  // A nearly empty corpus folder would let the loop pass with almost nothing checked, so a minimum
  // count is required. Removing fixtures below 20 fails here.
  EXPECT_GE(files, 20u);
}

// Every edit, at every table and key of every corpus file, gives text that toml++ reads back as
// intended (`checked_text` compares the whole tree), and an appended table comes out again.
TEST(TomlDoc, EveryEditOnTheCorpusReadsBack) {
  for (const auto& entry : fs::directory_iterator(toml_fixtures() / "corpus")) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = read_file(entry.path());
    const TomlDoc original = must_parse(text);
    // Work list of tables still to visit, starting at the root, whose path is empty. The flag is
    // true for an inline table and for whatever table lies inside one.
    std::vector<std::pair<TomlPath, bool>> tables = {{{}, false}};  // path, inside an inline
    // The list grows while it is walked, so it is read by index: emplace_back may move the
    // elements, which would break iterators and references held across it.
    for (size_t t = 0; t < tables.size(); ++t) {
      for (const auto& key : original.keys(tables[t].first)) {
        TomlPath sub = tables[t].first;
        sub.push_back(key);
        TomlKind kind = original.kind(sub);
        if (kind == TomlKind::table || kind == TomlKind::inline_table) {
          // The flag is inherited. For `a = { b = { c = 1 } }` both a and a.b get true, and a
          // dotted table within an inline one gets it from its parent.
          tables.emplace_back(sub, tables[t].second || kind == TomlKind::inline_table);
        }
      }
    }
    // checked_text may vouch for a text from the edited parts alone; here the whole text is
    // read back every time and must hold the document's tree.
    auto expect_reads_back = [](const TomlDoc& doc, const std::string& what) {
      auto out = doc.checked_text();
      // ASSERT leaves just this lambda, not the test, so one edit that fails to read back is
      // reported and the remaining edits still run.
      ASSERT_TRUE(out.ok()) << what << ": " << out.error() << "\n" << doc.text();
      std::string_view body = *out;
      // These three bytes are the UTF-8 byte order mark. It belongs to the file's bytes, not to
      // the TOML, so the parser is given what follows it.
      if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
      std::ostringstream want, got;
      // Printing both trees as JSON compares keys and values at any depth in one step, and a
      // failure shows the two trees in readable form.
      want << toml::json_formatter{doc.tree()};
      got << toml::json_formatter{toml::parse(body)};
      EXPECT_EQ(got.str(), want.str()) << what << "\n" << *out;
    };
    for (const auto& [table, in_inline] : tables) {
      std::string where;
      for (const auto& p : table) where += "/" + p;
      for (const auto& key : original.keys(table)) {
        // Each edit starts from its own copy of the original, so a failure points at that one edit
        // and not at what earlier ones left behind.
        TomlDoc doc = original;
        EXPECT_TRUE(doc.remove(table, key));
        expect_reads_back(doc, "remove " + where + "/" + key);
      }
      TomlDoc doc = original;
      if (in_inline) {
        // An inline table cannot take a section below it, so the append must be refused. It runs
        // on a throwaway copy, which leaves doc untouched for the conversion that follows.
        EXPECT_FALSE(TomlDoc(original).append_table(table, "added-by-test", kProvider)) << where;
        if (!doc.inline_to_sections(table)) continue;  // only a whole `key = { ... }` value
        expect_reads_back(doc, "sections " + where);
        // The append refused above must now succeed, because the conversion gave the table a form
        // that sections can be added under.
        EXPECT_TRUE(doc.append_table(table, "added-by-test", kProvider)) << where;
        expect_reads_back(doc, "append after sections " + where);
        continue;
      }
      if (!doc.append_table(table, "added-by-test", kProvider)) {
        ADD_FAILURE() << "append under " << where;
        continue;
      }
      expect_reads_back(doc, "append under " + where);
      doc.remove(table, "added-by-test");
      // Getting the same bytes back is asked just of texts that end in a newline. Appending to an
      // unfinished last line ends that line first, and the later removal leaves the newline in
      // place.
      if (text.empty() || text.back() == '\n') {
        EXPECT_EQ(doc.text(), text) << where;
      }
    }
    for (const auto& key : original.keys({})) {
      TomlDoc doc = original;
      // The key may hold a scalar, an array or a table in whatever form, so this also tests
      // replacing a whole table by one value. The new text needs escaped quotes and holds a
      // non-ASCII character.
      doc.set_top_level(key, TomlValue::text("新 \"value\""));
      expect_reads_back(doc, "set " + key);
      // This goes on top of the previous edit, not on a fresh copy, so the editor must still know
      // where top-level keys belong after its own change.
      doc.set_top_level("added_key", TomlValue::integer(7));
      expect_reads_back(doc, "add after " + key);
    }
  }
}

TEST(TomlDoc, GoldenEdits) {
  // The name selects the files: a case called x reads ops/x.before.toml, applies the edit and
  // expects ops/x.after.toml. A new case therefore needs both files, and the copy cases read an
  // additional x.source.toml.
  const std::vector<std::pair<std::string, std::function<void(TomlDoc&)>>> cases = {
      {"set_in_place", [](TomlDoc& d) { d.set_top_level("model", TomlValue::text("new")); }},
      {"set_new_key",
       [](TomlDoc& d) { d.set_top_level("model_provider", TomlValue::text("brastonvik")); }},
      {"set_new_key_without_top_level_keys",
       [](TomlDoc& d) { d.set_top_level("model_provider", TomlValue::text("brastonvik")); }},
      {"set_replaces_table_form",
       [](TomlDoc& d) { d.set_top_level("model_provider", TomlValue::text("brastonvik")); }},
      {"set_crlf_no_final_newline",
       [](TomlDoc& d) { d.set_top_level("model_provider", TomlValue::text("brastonvik")); }},
      {"set_appends_at_end_without_final_newline",
       [](TomlDoc& d) { d.set_top_level("model_provider", TomlValue::text("brastonvik")); }},
      {"copy_top_level",
       [](TomlDoc& d) {
         auto source = must_parse(read_file(toml_fixtures() / "ops/copy_top_level.source.toml"));
         // The result reports whether the document changed: true when a value was taken over,
         // false when there was nothing to do, as with the key on the next line.
         EXPECT_TRUE(d.copy_top_level(source, "args"));
         EXPECT_FALSE(d.copy_top_level(source, "absent_everywhere"));
       }},
      {"copy_top_level_missing_removes",
       [](TomlDoc& d) {
         auto source = must_parse(
             read_file(toml_fixtures() / "ops/copy_top_level_missing_removes.source.toml"));
         EXPECT_TRUE(d.copy_top_level(source, "web_search"));
         EXPECT_FALSE(d.copy_top_level(source, "model"));  // already equal
       }},
      {"remove_with_comments",
       [](TomlDoc& d) { EXPECT_TRUE(d.remove({}, "model_context_window")); }},
      {"inline_to_sections",
       [](TomlDoc& d) { EXPECT_TRUE(d.inline_to_sections({"mcp_servers"})); }},
      {"inline_to_sections_in_a_section",
       [](TomlDoc& d) {
         EXPECT_TRUE(d.inline_to_sections({"a", "b"}));
       }},
      {"drop_bare_header", [](TomlDoc& d) { EXPECT_TRUE(d.drop_bare_header({"mcp_servers"})); }},
      {"append_table",
       [](TomlDoc& d) {
         EXPECT_TRUE(d.append_table({"model_providers"}, "brastonvik", kProvider));
       }},
      {"put_table_in_place",
       [](TomlDoc& d) {
         EXPECT_TRUE(d.put_table({"mcp_servers"}, "brastonvik-image", kProvider));
       }},
      {"put_table_new_parent",
       [](TomlDoc& d) {
         EXPECT_TRUE(d.put_table({"mcp_servers"}, "brastonvik-image", kProvider));
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    auto doc = must_parse(read_file(toml_fixtures() / "ops" / (name + ".before.toml")));
    edit(doc);
    auto out = doc.checked_text();
    ASSERT_TRUE(out.ok()) << out.error();
    // The comparison is of bytes, so comments, blank lines and line endings in the after file
    // count as much as the values.
    EXPECT_EQ(*out, read_file(toml_fixtures() / "ops" / (name + ".after.toml")));
    // What the editor now holds is what a fresh parse of its text holds.
    auto again = must_parse(*out);
    expect_keys_match_tree(again, again.tree(), {});
    expect_keys_match_tree(doc, again.tree(), {});
  }
}

TEST(TomlDoc, ReadsKindsFormsAndKeysInDocumentOrder) {
  // The text holds tables in each written form, and the two [sections.*] headers are split by
  // [headed] on purpose: the keys of one table must be gathered from places that are not adjacent.
  auto doc = must_parse(R"(z = "zed"
dotted.x = 1
inl = { b = 1, a = { c = 2 } }
arr = [1, 2]
when = 1979-05-27

[sections.one]
k = 1

[headed]
y.q = 2
inner = { m = 1 }

[sections.alpha]

[[aot]]
n = 1
)");
  // A table spread over several headers is listed once, at its first mention, so sections comes
  // before headed although [sections.alpha] stands after it.
  EXPECT_EQ(doc.keys({}), (std::vector<std::string>{"z", "dotted", "inl", "arr", "when", "sections",
                                                    "headed", "aot"}));
  EXPECT_EQ(doc.keys({"sections"}), (std::vector<std::string>{"one", "alpha"}));
  EXPECT_EQ(doc.keys({"inl"}), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(doc.keys({"inl", "a"}), (std::vector<std::string>{"c"}));
  EXPECT_EQ(doc.keys({"headed"}), (std::vector<std::string>{"y", "inner"}));
  // Asking for the keys of a string or of an array of tables is no error; the answer is an empty
  // list.
  EXPECT_TRUE(doc.keys({"z"}).empty());
  EXPECT_TRUE(doc.keys({"aot"}).empty());

  // A form is given for a single table; scalars, arrays, arrays of tables and missing keys give
  // none. sections has no header of its own, just [sections.one] and [sections.alpha] below it,
  // whereas [headed] is written out and so counts as header.
  const std::vector<std::tuple<TomlPath, TomlKind, TomlTableForm>> cases = {
      {{"z"}, TomlKind::string, TomlTableForm::none},
      {{"nothing"}, TomlKind::missing, TomlTableForm::none},
      {{"dotted"}, TomlKind::table, TomlTableForm::dotted},
      {{"inl"}, TomlKind::inline_table, TomlTableForm::inline_table},
      {{"inl", "a"}, TomlKind::inline_table, TomlTableForm::inline_table},
      {{"arr"}, TomlKind::array, TomlTableForm::none},
      {{"when"}, TomlKind::date_time, TomlTableForm::none},
      {{"sections"}, TomlKind::table, TomlTableForm::sections},
      {{"headed"}, TomlKind::table, TomlTableForm::header},
      {{"headed", "y"}, TomlKind::table, TomlTableForm::dotted},
      {{"aot"}, TomlKind::array_of_tables, TomlTableForm::none},
      {{"dotted", "x"}, TomlKind::integer, TomlTableForm::none},
  };
  for (const auto& [path, kind, form] : cases) {
    // back() needs a path that is not empty, so the root cannot be added to this list as it
    // stands.
    SCOPED_TRACE(path.back());
    EXPECT_EQ(doc.kind(path), kind);
    EXPECT_EQ(doc.table_form(path), form);
  }
  EXPECT_EQ(doc.string_at({"z"}), "zed");
  // string_at does not convert: an integer gives nullopt, and so does a path that would lead
  // through an array of tables.
  EXPECT_EQ(doc.string_at({"dotted", "x"}), std::nullopt);
  EXPECT_EQ(doc.string_at({"aot", "n"}), std::nullopt);
}

// Removing one entry finds it in whichever form it was written and leaves its neighbours.
TEST(TomlDoc, RemovesAnEntryFromEveryForm) {
  struct Case {
    std::string before;
    TomlPath table;
    std::string key;
    std::string after;
  };
  // The expected texts fix which comments go along. A comment directly above the removed entry
  // goes with it (`# mine`), one above the neighbour stays (`# about u`), and for a section the
  // comments inside it go too. Subtables such as [p.b.sub] are removed with [p.b], and an inline
  // table that loses its sole entry stays as `{}`.
  const std::vector<Case> cases = {
      {"[p.b]\nx = 1\n\n[p.b.sub]\ny = 2\n\n[p.u]\nz = 3\n", {"p"}, "b", "[p.u]\nz = 3\n"},
      {"p.b.x = 1\np.u = 2\n", {"p"}, "b", "p.u = 2\n"},
      {"[p]\nb.x = 1\n# about u\nu = 2\n", {"p"}, "b", "[p]\n# about u\nu = 2\n"},
      {"[p]\n# mine\nb = { x = 1 }\nu = 2\n", {"p"}, "b", "[p]\nu = 2\n"},
      {"p = { b = { x = 1 }, u = 2 }\n", {"p"}, "b", "p = { u = 2 }\n"},
      {"p = { u = 2, b = { x = 1 } } # c\n", {"p"}, "b", "p = { u = 2 } # c\n"},
      {"p = { u = 2, b.x = 1, b.y = 2, v = 3 }\n", {"p"}, "b", "p = { u = 2, v = 3 }\n"},
      {"p = { b = 1 }\n", {"p"}, "b", "p = {}\n"},
      {"q = { p = { b = 1, c = 2 } }\n", {"q", "p"}, "b", "q = { p = { c = 2 } }\n"},
      {"[[p.b]]\nx = 1\n\n[[p.b]]\nx = 2\n\n[p.b.s]\ny = 1\n\n[p.u]\n", {"p"}, "b", "[p.u]\n"},
      {"a = 1\n\n# the table\n[t]\nx = 1\n# trailing of t\n\n[u]\n", {}, "t", "a = 1\n\n[u]\n"},
      {"a = 1\n", {}, "absent", "a = 1\n"},
      {"[[arr]]\nb = 1\n", {"arr"}, "b", "[[arr]]\nb = 1\n"},  // not addressable through arrays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto doc = must_parse(c.before);
    // The result is not looked at, since the last two cases have nothing to remove; there the
    // unchanged bytes are the proof.
    doc.remove(c.table, c.key);
    auto out = doc.checked_text();
    ASSERT_TRUE(out.ok()) << out.error() << "\n" << doc.text();
    EXPECT_EQ(*out, c.after);
  }
}

TEST(TomlDoc, AppendThenRemoveGivesTheSameBytes) {
  // The texts vary what an append has to cope with: an empty file, an unfinished last line, a
  // sibling followed by another table, CRLF line ends with a trailing comment, a parent written
  // with dotted keys, and a parent with a header and an inline child.
  const std::vector<std::string> docs = {
      "",
      "model = \"m\"",
      "model = \"m\"\n\n[model_providers.a]\nname = \"A\"\n\n[tui]\nx = 1\n",
      "model = \"m\"\r\n\r\n[model_providers.a]\r\nname = \"A\"\r\n# c\r\n",
      "model_providers.a.name = \"A\"\nmodel = \"m\"\n\n[tui]\n",
      "[model_providers]\nother = { name = \"O\" }\n\n[z]\n",
  };
  for (const auto& text : docs) {
    SCOPED_TRACE(text);
    auto doc = must_parse(text);
    ASSERT_TRUE(doc.append_table({"model_providers"}, "brastonvik", kProvider));
    auto once = doc.checked_text();
    ASSERT_TRUE(once.ok()) << once.error() << "\n" << doc.text();
    // In CRLF text a carriage return stands between `false` and the newline, so finding `auth =
    // false` directly before a newline means that an added line got the wrong ending.
    if (text.find("\r\n") != std::string::npos) {
      EXPECT_EQ(once->find("auth = false\n"), std::string::npos) << "new lines keep CRLF";
    }
    // Applying again (remove, then append after the siblings) gives the identical bytes.
    doc.remove({"model_providers"}, "brastonvik");
    doc.append_table({"model_providers"}, "brastonvik", kProvider);
    EXPECT_EQ(doc.text(), *once);
    ASSERT_TRUE(doc.remove({"model_providers"}, "brastonvik"));
    if (text.empty() || text.back() == '\n') {
      EXPECT_EQ(doc.text(), text);
    } else {
      EXPECT_EQ(doc.text(), text + "\n");  // the append ended the last line
    }
  }
}

// More added lines than the statements have room for at parse: the text written by the edits
// and the source's own lines both stay where they belong, and removing the additions again
// gives back the bytes.
TEST(TomlDoc, ManyAddedTablesThenRemovedGiveTheSameBytes) {
  const std::string text =
      "# mine\nmodel = \"m\"  # kept\n\n[mcp_servers.x]\ncommand = \"npx\"\n\n[tui]\nx = 1\n";
  auto doc = must_parse(text);
  // With two entries per table this adds 600 entries to a text of eight lines.
  constexpr int kTables = 300;
  for (int i = 0; i < kTables; ++i)
    ASSERT_TRUE(doc.append_table({"mcp_servers"}, "s" + std::to_string(i), kProvider));
  doc.set_top_level("model", TomlValue::text("n"));
  auto out = doc.checked_text();
  ASSERT_TRUE(out.ok()) << out.error();
  toml::table back = toml::parse(*out);
  // The extra one is the table x, which the source already had: 300 + 1 = 301.
  EXPECT_EQ(back["mcp_servers"].as_table()->size(), kTables + 1u);
  EXPECT_EQ(back["mcp_servers"]["s299"]["name"].value_or(std::string()), "Brastonvik");
  EXPECT_EQ(back["tui"]["x"].value_or(0), 1);
  // Setting a top-level key after all the appends must still find its line in the source and keep
  // the comment behind the value.
  EXPECT_NE(out->find("model = \"n\"  # kept\n"), std::string::npos);
  // Removal starts with the table added first, so the later ones must stay addressable while those
  // before them disappear.
  for (int i = 0; i < kTables; ++i)
    ASSERT_TRUE(doc.remove({"mcp_servers"}, "s" + std::to_string(i)));
  doc.set_top_level("model", TomlValue::text("m"));
  EXPECT_EQ(doc.text(), text);
}

TEST(TomlDoc, HostileStringsReadBackUnchanged) {
  // The string with a NUL is built with its length, 3 + 1 + 4 = 8 bytes; from the bare literal it
  // would end at the NUL and test nothing.
  const std::vector<std::string> values = {
      "plain",
      "say \"hi\"",
      "C:\\Users\\x\\",
      "# not a comment",
      "a = b",
      "[not.a.table]",
      "line\nbreak\r\nand\ttab",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f\b\f",
      "中文 密钥",
      "line\xe2\x80\xa8separator",
      "\"\"\"",
      "'''",
      "\\u0041 not an escape",
      "",
      "🦊",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    auto doc = must_parse("# keep\nkey = 'old' # trailing\n\n[t]\n");
    doc.set_top_level("key", TomlValue::text(value));
    // The same string serves as table name, entry key and value, so both key and value escaping
    // are tested. For the empty string the entry key becomes "e", while the table name stays empty
    // and still covers an empty quoted key.
    doc.put_table({"servers"}, value, {{value.empty() ? "e" : value, TomlValue::text(value)}});
    auto out = doc.checked_text();
    ASSERT_TRUE(out.ok()) << out.error();
    auto back = must_parse(*out);
    EXPECT_EQ(back.string_at({"key"}), value);
    EXPECT_EQ(back.string_at({"servers", value, value.empty() ? "e" : value}), value);
    // The value between the two comments is replaced, with its quoting style, and neither comment
    // may move or vanish.
    EXPECT_NE(out->find("# keep\nkey = "), std::string::npos);
    EXPECT_NE(out->find(" # trailing\n"), std::string::npos);
  }
}

TEST(TomlDoc, RefusesTextThatDoesNotReadBack) {
  auto doc = must_parse("a = 1\n");
  // The byte 0xFF cannot occur in UTF-8. Setting the value raises no complaint; the refusal comes
  // from checked_text, which is why callers must look at its result before using the text.
  doc.set_top_level("b", TomlValue::text("bad \xff utf-8"));
  auto out = doc.checked_text();
  EXPECT_FALSE(out.ok());
  EXPECT_FALSE(out.error().empty());
}

TEST(TomlDoc, SettingAnEqualValueKeepsTheUsersBytes) {
  const std::string text = "model = 'gpt'   # mine\ncount = 0x1F\nflag = true\n";
  auto doc = must_parse(text);
  doc.set_top_level("model", TomlValue::text("gpt"));
  // 0x1F is 31, so the value is equal and the hexadecimal spelling survives. Equality goes by
  // value, not by text; the same holds for the single quotes around gpt.
  doc.set_top_level("count", TomlValue::integer(31));
  doc.set_top_level("flag", TomlValue::boolean(true));
  EXPECT_EQ(doc.text(), text);
  // A different number does rewrite the value, now in decimal, and still leaves the lines around
  // it alone.
  doc.set_top_level("count", TomlValue::integer(-5));
  EXPECT_EQ(doc.text(), "model = 'gpt'   # mine\ncount = -5\nflag = true\n");
}

TEST(TomlDoc, ParseErrorsNameThePlaceButNotTheValue) {
  // Each text is invalid in a way whose natural error message would quote the input: a 27-digit
  // number too large for 64 bits, keys and tables defined twice, and a table placed under an
  // integer.
  const std::vector<std::string> secrets = {
      "token = 123456789012345678901234567\n", "\"sk-live-abcdef\" = 1\n\"sk-live-abcdef\" = 2\n",
      "[sk-live-abcdef]\n[sk-live-abcdef]\n",  "'sk-live-abcdef' = 1\n'sk-live-abcdef' = 2\n",
      "a = 1\n[a.sk-live-abcdef]\n",
  };
  for (const auto& text : secrets) {
    SCOPED_TRACE(text);
    auto doc = TomlDoc::parse(text);
    ASSERT_FALSE(doc.ok());
    // The searched character is the word for "line" in the message, so the error must say where
    // the problem is while the next two checks keep the content out of it.
    EXPECT_NE(doc.error().find("行"), std::string::npos) << doc.error();
    EXPECT_EQ(doc.error().find("1234567890"), std::string::npos) << doc.error();
    EXPECT_EQ(doc.error().find("sk-live"), std::string::npos) << doc.error();
  }
  auto unterminated = TomlDoc::parse("key = \"sk-live-abcdef\nnext = 1\n");
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(unterminated.error().find("sk-live"), std::string::npos) << unterminated.error();
  // A one-character quote is still shown: it helps and gives nothing away.
  auto bad = TomlDoc::parse("key = 1\nnext 2\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("第 2 行"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("'2'"), std::string::npos) << bad.error();
}

TEST(TomlDoc, EscapesStringsAndKeys) {
  EXPECT_EQ(dure::toml_string("a\"b\\c\n\x01\x7f中"), "\"a\\\"b\\\\c\\n\\u0001\\u007F中\"");
  EXPECT_EQ(dure::toml_key("brastonvik-image"), "brastonvik-image");
  // Bare TOML keys allow ASCII letters, digits, dashes and underscores. Unquoted, `a.b` would mean
  // key b inside table a; the empty key and the non-ASCII key below need quotes as well.
  EXPECT_EQ(dure::toml_key("a.b"), "\"a.b\"");
  EXPECT_EQ(dure::toml_key(""), "\"\"");
  EXPECT_EQ(dure::toml_key("键"), "\"键\"");
}
