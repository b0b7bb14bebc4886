#include "platform/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

TEST(UnicodeText, TrimAndDebugQuote) {
  EXPECT_EQ(trim_unicode_whitespace(std::string("\xE3\x80\x80 a b\t\xC2\x85")), "a b");
  EXPECT_EQ(trim_unicode_whitespace(std::string("\xFF x")), "\xFF x");
  EXPECT_EQ(debug_quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(ascii_lower("ÉAb"), "Éab");
}

// Strict UTF-8: the shortest form of every scalar value up to U+10FFFF, nothing else; the checks
// at the edges of the eight-byte ASCII runs are placed both before and past them.
TEST(UnicodeText, ValidUtf8) {
  const std::string kRun(13, 'a');  // one ASCII word and some
  struct Case {
    std::string_view name;
    std::string bytes;
    bool valid;
  };
  const Case kCases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"long ASCII (base64)", std::string(1 << 20, 'Q') + "==", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"the smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", true},
      {"U+D7FF and U+E000 beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80", true},
      {"U+FFFD itself", "\xEF\xBF\xBD", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"a character across a word's edge", std::string(7, 'a') + "\xC3\xA9" + kRun, true},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong two bytes, C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"first surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"a surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"a lead byte past U+10FFFF", "\xF5\x80\x80\x80", false},
      {"FE and FF", "\xFE\xFF", false},
      {"a lone continuation",
       "a\x80"
       "b",
       false},
      {"truncated at the end", "a\xE2\x82", false},
      {"truncated before ASCII",
       "\xF0\x9F\x98"
       "a",
       false},
      {"a lead byte at the very end", "\xC3", false},
      {"too many continuations", "\xC3\xA9\xA9", false},
      {"invalid past an ASCII run", kRun + "\xFF", false},
      {"truncated past an ASCII run", kRun + "\xE2\x82", false},
      {"a surrogate past an ASCII run", kRun + "\xED\xA0\x80" + kRun, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}
