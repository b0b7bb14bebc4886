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

TEST(StrictJson, MalformedTextSaysWhatAndWhereReadingStopped) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  const Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  ]", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : kCases) {
    const auto r = parse_json_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.want) << c.text;
  }
}

TEST(StrictJson, ReadsWhatJsonAllows) {
  struct Case {
    std::string_view text;
    std::string dump;
  };
  const Case kCases[] = {
      {" {\"k\":[1,2]} \n", R"({"k":[1,2]})"},
      {R"("\u00e9\ud83d\ude00\/\b")", "\"é😀/\\b\""},
      {"[-0,18446744073709551615,-9223372036854775808,1.5e3,1e-400]",
       "[0,18446744073709551615,-9223372036854775808,1500.0,0.0]"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
  };
  for (const auto& c : kCases) {
    const auto r = parse_json_strict(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text;
    EXPECT_EQ(r->dump(), c.dump) << c.text;
  }
  EXPECT_TRUE(parse_json_strict("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(parse_json_strict("-1")->is_number_integer());
}

TEST(StrictJson, TheRecordReaderBoundsNestingAt128AndPlacesEveryFailure) {
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  nlohmann::ordered_json out;
  JsonValueEnds ends;
  EXPECT_TRUE(parse_json_located(nested(128), out, ends));
  auto r = parse_json_located(nested(129), out, ends);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "recursion limit exceeded at line 1 column 129");
  r = parse_json_located(R"({"a":1,"a":2})", out, ends);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "duplicate field `a` at line 1 column 10");
}

TEST(StrictJson, TheRecordReaderKnowsWhereEachValueEnds) {
  const std::string_view text = "{\"a\": [1, \"xy\"],\n \"b\": null}";
  nlohmann::ordered_json out;
  JsonValueEnds ends;
  ASSERT_TRUE(parse_json_located(text, out, ends));
  EXPECT_EQ(ends.at(&out), text.size());
  EXPECT_EQ(ends.at(&out["a"]), text.find(']') + 1);
  EXPECT_EQ(ends.at(&out["a"][1]), text.find("\"]") + 1);
  EXPECT_EQ(ends.at(&out["b"]), text.find("null") + 4);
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
