// Paths whose bytes are not all UTF-8 go to a page as text and come back as the same bytes.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include "platform/unicode_text.h"

namespace {

struct Case {
  const char* what;
  std::string bytes;
  std::string escaped;
};

TEST(PathText, EscapedFormsAndTheirWayBack) {
  const Case cases[] = {
      {"plain UTF-8 is its own form", "/home/é/ça.txt", "/home/é/ça.txt"},
      {"a Latin-1 byte", "/srv/caf\xE9/x", "/srv/caf\uEFE9/x"},
      {"a stray continuation byte", "/a\x80", "/a\uEF80"},
      {"a sequence cut off by the next slash", "/\xE2\x82/b", "/\uEFE2\uEF82/b"},
      {"an overlong slash stays bytes, never a separator", "/\xC0\xAF", "/\uEFC0\uEFAF"},
      {"an encoded surrogate", "/\xED\xA0\x80", "/\uEFED\uEFA0\uEF80"},
      {"the escapes' own range, byte by byte", "/\uEF80\uEFFF",
       "/\uEFEE\uEFBE\uEF80\uEFEE\uEFBF\uEFBF"},
      {"the highest byte", "\xFF", "\uEFFF"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string escaped = escape_path_bytes(c.bytes);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_TRUE(is_valid_utf8(escaped));
    EXPECT_EQ(unescape_path_text(escaped), c.bytes);
  }
}

TEST(PathText, EveryByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(unescape_path_text(escape_path_bytes(all)), all);
}

}  // namespace
