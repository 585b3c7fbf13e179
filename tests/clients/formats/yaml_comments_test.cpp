/*
 * Checks that comments in an old YAML text are carried into the text written for a new value. A
 * case parses the new value, emits it as the writer would, and passes old text, emitted text and
 * value to keep_yaml_comments. The result is compared byte for byte and then used as the old text
 * of a second run, which must change nothing.
 */
#include "clients/formats/yaml_comments.h"

#include <gtest/gtest.h>

#include <string>

#include "yaml_test_util.h"

namespace dure {
namespace {

using test::emit_ok;
using test::parse_ok;

TEST(YamlComments, ComeBackBesideTheLinesTheyStoodBefore) {
  struct Case {
    const char* what;
    std::string old_text;
    std::string new_value;  // read, then written as the writer writes it
    std::string kept;       // empty: none, the caller writes the plain text
  };
  // In the case of the removed key C, its line is gone from the new text, but `# about C` stays as
  // a line of its own between B and D, indented like its neighbours. Unchanged lines keep the old
  // spelling, as the double quotes around "x # y" show, though the new value was read from single
  // quotes.
  const Case cases[] = {
      {"a blank line after the header and a comment in the middle",
       "# credentials\n\nversion: 1\n\n# mid comment\nrefs:\n  OPENAI_API_KEY: a\n",
       "version: 1\nrefs:\n  OPENAI_API_KEY: a\n  BRASTONVIK_API_KEY: k\n",
       "# credentials\n\nversion: 1\n\n# mid comment\nrefs:\n  OPENAI_API_KEY: a\n"
       "  BRASTONVIK_API_KEY: k\n"},
      {"a comment at the end of an unchanged line, one inside a mapping, one at the end",
       "refs:\n  # mine\n  OPENAI_API_KEY: a   # the old one\n  BRASTONVIK_API_KEY: old\n# end\n",
       "refs:\n  OPENAI_API_KEY: a\n  BRASTONVIK_API_KEY: new\n",
       "refs:\n  # mine\n  OPENAI_API_KEY: a   # the old one\n  BRASTONVIK_API_KEY: new\n# end\n"},
      {"comments above a changed line stay above what replaces it",
       "- id: a\n# about b\n- id: b\n  x: 1\n- id: c\n", "- id: a\n- id: b\n  x: 2\n- id: c\n",
       "- id: a\n# about b\n- id: b\n  x: 2\n- id: c\n"},
      {"the comment at the end of a changed line becomes a line of its own",
       "model: old  # picked by hand\nother: 1\n", "model: new\nother: 1\n",
       "# picked by hand\nmodel: new\nother: 1\n"},
      {"a # inside quotes or a word is no comment; the last comment stays last",
       "a: \"x # y\"  # mine\nb: c#d\n# kept\n", "a: 'x # y'\nb: c#d\nz: 1\n",
       "a: \"x # y\"  # mine\nb: c#d\nz: 1\n# kept\n"},
      {"the lines of a block scalar are its text, a # at their start too; one less indented "
       "is a comment again",
       "refs:\n  NOTES: |\n    a\n\n    # b\n  # mine\n  OPENAI_API_KEY: sk-1\n",
       "refs:\n  NOTES: |\n    a\n\n    # b\n  OPENAI_API_KEY: sk-2\n",
       "refs:\n  NOTES: \"a\\n\\n# b\\n\"\n  # mine\n  OPENAI_API_KEY: sk-2\n"},
      {"the comment at the end of a removed key stays where the key stood",
       "refs:\n  A: 1\n  B: 2\n  C: 3  # about C\n  D: 4\n", "refs:\n  A: 10\n  B: 20\n  D: 4\n",
       "refs:\n  A: 10\n  B: 20\n  # about C\n  D: 4\n"},
      {"nothing to keep", "a: 1\n", "a: 2\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const YamlValue value = parse_ok(c.new_value);
    const std::string emitted = emit_ok(value);
    std::optional<std::string> kept = keep_yaml_comments(c.old_text, emitted, value);
    // An empty expected text stands for nullopt, which value_or turns into the same empty string.
    EXPECT_EQ(kept.value_or(""), c.kept);
    if (!kept) continue;
    // Written again unchanged: the same text.
    EXPECT_EQ(keep_yaml_comments(*kept, emitted, value).value_or(""), *kept);
  }
}

TEST(YamlComments, AChangeTooLargeToCompareKeepsNone) {
  std::string old_text = "# head\n", new_text;
  // The two texts share no line at all: 2100 keys starting with a against 2100 starting with b.
  // The result must be nullopt, even though the old text has a comment.
  for (int i = 0; i < 2100; ++i) {
    old_text += "a" + std::to_string(i) + ": 1\n";
    new_text += "b" + std::to_string(i) + ": 1\n";
  }
  const YamlValue value = parse_ok(new_text);
  EXPECT_FALSE(keep_yaml_comments(old_text, emit_ok(value), value));
}

}  // namespace
}  // namespace dure
