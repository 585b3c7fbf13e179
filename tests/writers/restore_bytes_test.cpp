// Apply then restore gives the user's files back byte for byte in the layouts people really write:
// tabs, four spaces, " : ", no final line end, a byte-order mark, CRLF, empty lists and objects,
// their own order, bare TOML headers and trailing comments. Every write keeps a file's mark and
// line-end style.
#include <gtest/gtest.h>

#include "clients/catalogue.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// Runs one apply and one restore of a client's writer on each of a table of small user
// configurations and compares the bytes. cases() supplies the table as Case values. The test
// writes the text into a new folder, looks the writer up in the catalogue by the case's client
// name, applies the sample setup, checks the byte-order mark and the line ends, then restores. A
// new layout needs only a new row, whose file must be one that its client's writer changes.
struct Case {
  std::string name;
  std::string client;  // the catalogue row that writes the file
  std::string file;    // relative to the home folder
  std::string text;    // the user's file before the first apply
};

// A std::string rather than a char array, so that kBom + "..." in the table joins the two.
const std::string kBom = "\xEF\xBB\xBF";

// Expects bare line feeds: "a\nb" becomes "a\r\nb", while a text that already has CRLF would get a
// second carriage return.
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<Case> cases() {
  const std::string opencode = ".config/opencode/opencode.json";
  const std::string pi_settings = ".pi/agent/settings.json";
  const std::string claude = ".claude/settings.json";
  const std::string codex = ".codex/config.toml";
  return {
      {"tabs", "opencode", opencode,
       "{\n\t\"$schema\": \"https://opencode.ai/config.json\",\n\t\"theme\": \"dark\"\n}\n"},
      {"four spaces", "pi", pi_settings,
       "{\n    \"theme\": \"dark\",\n    \"quietStartup\": true\n}\n"},
      {"space before the colon", "opencode", opencode,
       "{ \"theme\" : \"dark\" , \"share\" : \"manual\" }\n"},
      {"no final line end", "pi", pi_settings, "{\n  \"theme\": \"dark\"\n}"},
      {"inline lists", "opencode", opencode, "{\"plugin\": [\"a\", \"b\"], \"theme\": \"dark\"}\n"},
      {"byte-order mark", "opencode", opencode, kBom + "{\n  \"theme\": \"dark\"\n}\n"},
      {"CRLF", "pi", pi_settings, crlf("{\n  \"theme\": \"dark\",\n  \"quietStartup\": true\n}\n")},
      {"byte-order mark and CRLF", "pi", pi_settings, kBom + crlf("{\n  \"theme\": \"dark\"\n}\n")},
      {"empty hook lists", "claude", claude,
       "{\n  \"hooks\": {\n    \"Stop\": [],\n    \"PreToolUse\": []\n  },\n  \"model\": "
       "\"opus\"\n}\n"},
      {"empty hooks", "claude", claude, "{\n  \"hooks\": {},\n  \"model\": \"opus\"\n}\n"},
      {"the user's own env order", "claude", claude,
       "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw.example.com\",\n"
       "    \"HTTP_PROXY\": \"http://127.0.0.1:7890\",\n    \"ANTHROPIC_AUTH_TOKEN\": \"mine\"\n"
       "  },\n  \"permissions\": {\n    \"allow\": []\n  }\n}\n"},
      {"empty mcpServers in the account file", "claude", ".claude.json",
       "{\n  \"mcpServers\": {},\n  \"numStartups\": 3,\n  \"hasCompletedOnboarding\": true\n}\n"},
      {"empty mcp_servers table", "codex", codex,
       "model = \"o3\"\n\n[mcp_servers]\n\n[tui]\nnotifications = true\n"},
      {"bare model_providers header with a comment", "codex", codex,
       "model = \"o3\"\n[model_providers] # mine come later\n"},
      {"trailing comment on the context window", "codex", codex,
       "model = \"o3\"\nmodel_context_window = 200000 # the model's own limit\n"},
      {"TOML without a final line end", "codex", codex,
       "model = \"o3\"\napproval_policy = \"never\""},
      {"TOML with CRLF", "codex", codex,
       crlf("# mine\nmodel = \"o3\"\n\n[tui]\nnotifications = true\n")},
      {"YAML with a byte-order mark", "hermes", ".hermes/config.yaml",
       kBom + "# mine\nagent:\n  max_turns: 60\n"},
  };
}

TEST(RestoreBytes, EveryCaseComesBackByteForByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir.path() / c.file;
    test::write_file(file, c.text);
    const Client* row = find_client(c.client);
    // The row is dereferenced next, so a wrong client name must stop here. An ASSERT leaves the
    // whole test, so the cases after it do not run.
    ASSERT_NE(row, nullptr);
    Result<std::string> applied = row->apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_TRUE(applied.ok()) << applied.error();
    const std::string after_apply = test::read_file(file);
    // Without this, a writer that did nothing would pass every check below.
    ASSERT_NE(after_apply, c.text);
    // Comparing the two answers catches a mark that was added as well as one that was lost.
    EXPECT_EQ(after_apply.starts_with(kBom), c.text.starts_with(kBom)) << "the mark stays";
    if (c.text.find("\r\n") != std::string::npos) {
      for (size_t at = after_apply.find('\n'); at != std::string::npos;
           at = after_apply.find('\n', at + 1))
        ASSERT_EQ(after_apply[at - 1], '\r') << "a bare line feed at " << at;
    }
    // The context is built anew from the same folder, so no context object carries anything over
    // from the apply.
    Result<std::string> restored = row->restore(test::writer_ctx(dir.path()));
    ASSERT_TRUE(restored.ok()) << restored.error();
    // An EXPECT, so the loop goes on to the other cases after a difference.
    EXPECT_EQ(test::read_file(file), c.text)
        << test::first_difference(test::read_file(file), c.text);
  }
}

}  // namespace
}  // namespace dure
