#include "platform/strict_json.h"

#include <gtest/gtest.h>

namespace {

TEST(StrictJson, RefusesAKeyGivenTwiceInOneObject) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string want;  // "" when the text is accepted
  };
  const Case kCases[] = {
      {"plain object", R"({"a":1,"b":{"a":2}})", ""},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", ""},
      {"top level", R"({"a":1,"a":2})", "duplicate field `a`"},
      {"nested", R"({"config":{"urls":[],"urls":[]}})", "duplicate field `urls`"},
      {"inside an array", R"([{"x":1,"y":2,"x":3}])", "duplicate field `x`"},
      {"after a closed inner object", R"({"a":{"b":1},"b":2,"a":3})", "duplicate field `a`"},
      {"escaped spelling of the same key", R"({"a":1,"\u0061":2})", "duplicate field `a`"},
  };
  for (const auto& c : kCases) {
    const auto r = parse_json_strict(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.want) << c.name;
    }
  }
}

TEST(StrictJson, MalformedTextFailsWithTheParsersWords) {
  for (const std::string_view text : {"", "{", "[1,]", "{} x", "\"\xff\""}) {
    const auto r = parse_json_strict(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().text.find("parse error"), std::string::npos) << r.error().text;
  }
  EXPECT_EQ(parse_json_strict(" {\"k\":[1,2]} \n").value().dump(), R"({"k":[1,2]})");
}

}  // namespace

TEST(StrictJson, NamesTheArgumentThatHoldsTheDuplicate) {
  struct Case { std::string_view text, top; };
  const Case kCases[] = {
      {R"({"config":{"iceServers":[],"iceServers":[]}})", "config"},
      {R"({"a":1,"config":{"x":{"y":1,"y":2}}})", "config"},
      {R"({"count":1,"count":2})", "count"},
  };
  for (const auto& c : kCases) {
    std::string top;
    EXPECT_FALSE(parse_json_strict(c.text, &top)) << c.text;
    EXPECT_EQ(top, c.top) << c.text;
  }
}

TEST(StrictJson, BoundsTheNesting) {
  const auto nested = [](int levels) {
    return R"({"diag":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const std::string refusal = "invalid value: nesting deeper than 64 levels, expected at most 64 levels";
  struct Case { std::string_view name; std::string text; bool ok; };
  const Case kCases[] = {
      {"64 levels with the outer object", nested(63), true},
      {"65 levels", nested(64), false},
      {"objects count too", std::string(64, '[') + "{}" + std::string(64, ']'), false},
      // Copying or writing this value would overflow the stack; it never becomes one.
      {"100,000 levels", nested(100'000), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string top;
    const auto r = parse_json_strict(c.text, &top);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text;
      const auto copy = *r;
      EXPECT_EQ(copy.dump(), c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, refusal);
      if (c.text.starts_with("{")) {
        EXPECT_EQ(top, "diag");
      }
    }
  }
}
