/*
 * Runs TOML texts through install_codex_mcp and remove_codex_mcp and compares the results byte for
 * byte, so blank lines, key order and line endings count as much as values. Each text goes through
 * must_parse into a TomlDoc, which the calls edit in place, and comes back through checked_text or
 * text. One expected section serves both as the wanted output of installs and as the input of
 * removals.
 */
#include "clients/codex_mcp.h"

#include <gtest/gtest.h>

#include "clients/toml_doc_fixture.h"

using dure::TomlDoc;
using dure::TomlKind;
using dure::test::must_parse;

namespace {

// Ends in a single newline with no blank line after it, so a case with a following section adds
// its own "\n". The crlf case spells the section out again because these line ends are plain LF.
const char* const kEntry =
    "[mcp_servers.brastonvik-image]\n"
    "url = \"http://127.0.0.1:41837/mcp\"\n"
    "startup_timeout_sec = 30\n"
    "tool_timeout_sec = 300\n"
    "default_tools_approval_mode = \"approve\"\n";

// Looks at the parsed tree, so it holds for whatever layout the text has. A failed ASSERT here
// leaves only this helper; the calling test goes on.
void expect_entry_values(const TomlDoc& doc) {
  const auto* entry = doc.tree().at_path("mcp_servers").as_table();
  ASSERT_NE(entry, nullptr);
  const auto* image = entry->get_as<toml::table>("brastonvik-image");
  ASSERT_NE(image, nullptr);
  // An exact count, so a key left over from a replaced entry fails even when the four expected
  // ones are right.
  EXPECT_EQ(image->size(), 4u);
  EXPECT_EQ(image->get_as<std::string>("url")->get(), "http://127.0.0.1:41837/mcp");
  EXPECT_EQ(image->get_as<int64_t>("startup_timeout_sec")->get(), 30);
  EXPECT_EQ(image->get_as<int64_t>("tool_timeout_sec")->get(), 300);
  EXPECT_EQ(image->get_as<std::string>("default_tools_approval_mode")->get(), "approve");
}

}  // namespace

TEST(CodexMcp, InstallsIntoTypicalAndOddDocuments) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool remove_restores;  // taking the entry out gives the original bytes back
  };
  const std::string entry = kEntry;
  // The entry joins the other mcp_servers tables rather than the end of the file: with
  // [mcp_servers.docs] followed by [profiles.x], it lands between them. The last field is false
  // where installing also changes other bytes, such as adding a final newline, expanding an inline
  // table, dropping a bare header or replacing an old entry.
  const std::vector<Case> cases = {
      {"empty file", "", entry, true},
      {"no mcp_servers", "model = \"o3\"\n\n[tui]\nnotifications = true\n",
       "model = \"o3\"\n\n[tui]\nnotifications = true\n\n" + entry, true},
      {"no final newline", "model = \"o3\"", "model = \"o3\"\n\n" + entry, false},
      {"user servers as sections",
       "[mcp_servers.docs]\ncommand = \"docs\"\n\n[profiles.x]\nmodel = \"m\"\n",
       "[mcp_servers.docs]\ncommand = \"docs\"\n\n" + entry + "\n[profiles.x]\nmodel = \"m\"\n",
       true},
      {"inline mcp_servers with a server of the user's",
       "model = \"o3\"\nmcp_servers = { docs = { command = \"docs\", args = [\"-y\"] } }\n",
       "model = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\"-y\"]\n\n" + entry,
       false},
      {"dotted mcp_servers", "mcp_servers.docs.command = \"docs\"\nmodel = \"o3\"\n\n[tui]\n",
       "mcp_servers.docs.command = \"docs\"\nmodel = \"o3\"\n\n" + entry + "\n[tui]\n", true},
      {"bare header", "[mcp_servers]\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
       "[mcp_servers.docs]\ncommand = \"docs\"\n\n" + entry, false},
      {"header with keys of its own", "[mcp_servers]\ndocs = { command = \"docs\" }\n",
       "[mcp_servers]\ndocs = { command = \"docs\" }\n\n" + entry, true},
      {"old entry replaced in its place",
       "[mcp_servers.brastonvik-image]\nurl = \"http://127.0.0.1:1/mcp\"\n\n[mcp_servers.docs]\n"
       "command = \"docs\"\n",
       entry + "\n[mcp_servers.docs]\ncommand = \"docs\"\n", false},
      {"old entry in dotted form",
       "[mcp_servers]\nbrastonvik-image.url = \"x\"\nother.command = \"o\"\n",
       "[mcp_servers]\nother.command = \"o\"\n\n" + entry, false},
      {"crlf", "model = \"o3\"\r\n",
       "model = \"o3\"\r\n\r\n[mcp_servers.brastonvik-image]\r\nurl = "
       "\"http://127.0.0.1:41837/mcp\"\r\nstartup_timeout_sec = 30\r\ntool_timeout_sec = "
       "300\r\ndefault_tools_approval_mode = \"approve\"\r\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = must_parse(c.before);
    dure::install_codex_mcp(doc);
    auto once = doc.checked_text();
    // Must be an ASSERT, since the following lines dereference the result; a failure ends the
    // whole test, leaving later cases unrun.
    ASSERT_TRUE(once.ok()) << once.error() << "\n" << doc.text();
    EXPECT_EQ(*once, c.after);
    // Checked on the edited tree and again on its reparsed text, so the two cannot drift apart.
    expect_entry_values(doc);
    expect_entry_values(must_parse(*once));

    // A second install (a repeated apply or the repair pass) changes nothing.
    auto again = must_parse(*once);
    dure::install_codex_mcp(again);
    EXPECT_EQ(again.text(), *once);

    // Works on the reparsed document, so removal has only the text to go by, as it would in a
    // later run.
    dure::remove_codex_mcp(again, nullptr);
    auto removed = again.checked_text();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed->find("brastonvik-image"), std::string::npos);
    // False only skips the comparison; it does not demand that the bytes differ.
    if (c.remove_restores) {
      EXPECT_EQ(*removed, c.before);
    }
  }
}

// A string, an array, an array of tables and an integer: none can hold the entry as a plain table,
// so both calls must leave the text as it was, trailing comment included.
TEST(CodexMcp, LeavesAnMcpServersOfAnotherKindAlone) {
  for (std::string text : {"mcp_servers = \"off\"\n", "mcp_servers = [1, 2]\n",
                           "[[mcp_servers]]\nname = \"x\"\n", "mcp_servers = 3 # mine\n"}) {
    SCOPED_TRACE(text);
    auto doc = must_parse(text);
    dure::install_codex_mcp(doc);
    EXPECT_EQ(doc.text(), text);
    dure::remove_codex_mcp(doc, nullptr);
    EXPECT_EQ(doc.text(), text);
  }
}

TEST(CodexMcp, RemovalKeepsWhatTheCleanCopyHad) {
  // mcp_servers holds nothing but the entry here, so removal empties it and the second argument
  // decides whether the header stays.
  const std::string installed = std::string("model = \"o3\"\n\n[mcp_servers]\n\n") + kEntry;
  // The clean copy had an (empty) mcp_servers: the emptied table stays.
  {
    auto doc = must_parse(installed);
    auto clean = must_parse("model = \"o3\"\n\n[mcp_servers]\n");
    dure::remove_codex_mcp(doc, &clean);
    auto out = doc.checked_text();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, "model = \"o3\"\n\n[mcp_servers]\n");
    EXPECT_EQ(doc.kind({"mcp_servers"}), TomlKind::table);
  }
  // No clean copy, or one without mcp_servers: the emptied table goes.
  for (const char* clean_text : {static_cast<const char*>(nullptr), "model = \"o3\"\n"}) {
    // Parsed afresh on each pass because removal edits the document in place.
    auto doc = must_parse(installed);
    // Lives outside the if so that the pointer passed to the removal stays valid; empty stands for
    // no clean copy.
    std::optional<TomlDoc> clean;
    if (clean_text) clean = must_parse(clean_text);
    dure::remove_codex_mcp(doc, clean ? &*clean : nullptr);
    auto out = doc.checked_text();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, "model = \"o3\"\n");
  }
  // Other servers of the user's stay, and so does mcp_servers.
  {
    auto doc = must_parse(std::string("[mcp_servers.docs]\ncommand = \"d\"\n\n") + kEntry);
    dure::remove_codex_mcp(doc, nullptr);
    EXPECT_EQ(doc.text(), "[mcp_servers.docs]\ncommand = \"d\"\n");
  }
  // An inline mcp_servers loses only the entry.
  {
    auto doc = must_parse(
        "mcp_servers = { docs = { command = \"d\" }, brastonvik-image = { url = \"u\" } }\n");
    // The comma before the entry has to go with it, while the spacing inside the braces stays.
    dure::remove_codex_mcp(doc, nullptr);
    EXPECT_EQ(doc.text(), "mcp_servers = { docs = { command = \"d\" } }\n");
  }
}
