#include "platform/unicode_text.h"

#include <gtest/gtest.h>

TEST(UnicodeText, TrimAndDebugQuote) {
  EXPECT_EQ(trim_unicode_whitespace(std::string("\xE3\x80\x80 a b\t\xC2\x85")), "a b");
  EXPECT_EQ(trim_unicode_whitespace(std::string("\xFF x")), "\xFF x");
  EXPECT_EQ(debug_quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(ascii_lower("ÉAb"), "Éab");
}
