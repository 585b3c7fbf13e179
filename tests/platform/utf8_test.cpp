#include "platform/utf8.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace dure {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Each ill-formed sequence is replaced as a whole maximal subpart, so the decoder, the repair,
// the counts and the code point list agree on how many characters a broken text has.
TEST(Utf8, IllFormedSequencesCountAsOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string repaired;
    size_t chars;
  };
  const Case cases[] = {
      {"a\xC3\xA9", "a\xC3\xA9", 2},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},
      {"\xE4\xB8", kFffd, 1},                                  // cut short: one
      {"\xE0\x80\x80", kFffd + kFffd + kFffd, 3},              // overlong: E0 takes no 80
      {"\xED\xA0\x80", kFffd + kFffd + kFffd, 3},              // surrogate: ED takes no A0
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},  // past U+10FFFF
      {"\xC0\xAF", kFffd + kFffd, 2},
      {"\xF0\x9F\x98x", kFffd + "x", 2},
      {"\xFF", kFffd, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired);
    EXPECT_EQ(count_chars(c.bytes), c.chars);
    EXPECT_EQ(utf8_code_points(c.bytes).size(), c.chars);
    EXPECT_EQ(cut_chars(c.bytes, c.chars), c.bytes);
  }
  EXPECT_EQ(utf8_code_points("\xC3\xA9\xFF"), (std::vector<char32_t>{0xE9, 0xFFFD}));
}

TEST(Utf8, Utf16PairsJoinAndLoneSurrogatesAreReplaced) {
  EXPECT_EQ(utf16_to_utf8(u"a\u00E9\u4E2D"), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, 'x', 0xDE00}), kFffd + "x" + kFffd);
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D}), kFffd);
}

TEST(Utf8, TrimmingStopsAtBytesThatAreNotUtf8) {
  EXPECT_EQ(trim_unicode_space(std::string_view("\xE2\x80\xA8 \xFF x \xFF\xE3\x80\x80")),
            "\xFF x \xFF");
  EXPECT_EQ(trim_unicode_space(std::string_view(" \t\xC2\x85")), "");
  EXPECT_EQ(trim_leading_unicode_space("\xC2\xA0\xFF a"), "\xFF a");
  // An owning argument gets an owning result.
  std::string trimmed = trim_unicode_space(std::string("\xE3\x80\x80 key "));
  EXPECT_EQ(trimmed, "key");
}

}  // namespace
}  // namespace dure
