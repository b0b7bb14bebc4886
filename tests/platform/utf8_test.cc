#include "platform/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, LossyDecoding) {
  struct Case { std::string_view name; std::string in; std::u32string want; };
  const Case kCases[] = {
      {"ascii", "ab", U"ab"},
      {"two and four bytes", "\xC3\xA9\xF0\x9F\x98\x80", U"é😀"},
      {"lone continuation", "a\x80" "b", U"a\uFFFDb"},
      {"truncated sequence", "a\xE2\x82", U"a\uFFFD"},
      {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : kCases) EXPECT_EQ(decode_utf8_lossy(c.in), c.want) << c.name;
  EXPECT_EQ(encode_utf8(U"é😀"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space(U"\t\r\n \u00A0\u2003a b\u3000\u2029\u0085"), U"a b");
  EXPECT_EQ(trim_unicode_white_space(U"\u200Ba\u200B"), U"\u200Ba\u200B") << "zero width is not white";
  EXPECT_EQ(trim_unicode_white_space(U" \t "), U"");
}
