#include "platform/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode(std::string("\x00\x01", 2)), "AAE=");
  EXPECT_EQ(base64_encode("abc"), "YWJj");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Base64Form form;
    std::string want;  // the bytes, or "error: <text>"
  };
  const Case kCases[] = {
      {"empty", "", Base64Form::Standard, ""},
      {"two bytes", "AAE=", Base64Form::Standard, std::string("\x00\x01", 2)},
      {"one byte", "AA==", Base64Form::Standard, std::string("\x00", 1)},
      {"both symbols", "+/8=", Base64Form::Standard, "\xfb\xff"},
      {"padding missing", "AAE", Base64Form::Standard, "error: Invalid padding."},
      {"padding where none belongs", "YWJj====", Base64Form::Standard,
       "error: Invalid symbol 61, offset 4."},
      {"leftover bits", "AAF=", Base64Form::Standard, "error: Invalid last symbol 70, offset 2."},
      {"leftover bits of one byte", "AB==", Base64Form::Standard,
       "error: Invalid last symbol 66, offset 1."},
      {"leading blank", " AAE=", Base64Form::Standard, "error: Invalid symbol 32, offset 0."},
      {"line feed inside", "YW\nJj", Base64Form::Standard, "error: Invalid symbol 10, offset 2."},
      {"five symbols", "YWJjZ", Base64Form::Standard, "error: Invalid input length."},
      {"url-safe symbol in standard", "-_8=", Base64Form::Standard,
       "error: Invalid symbol 45, offset 0."},
      {"url-safe", "-_8", Base64Form::UrlSafe, "\xfb\xff"},
      {"url-safe refuses padding", "-_8=", Base64Form::UrlSafe,
       "error: Invalid symbol 61, offset 3."},
      {"url-safe leftover bits", "-_9", Base64Form::UrlSafe,
       "error: Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = base64_decode_strict(c.text, c.form);
    EXPECT_EQ(got ? *got : "error: " + got.error().text, c.want);
  }
}

TEST(Base64, RoundTripOfEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    const auto decoded = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

}  // namespace
