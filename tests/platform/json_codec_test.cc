#include "platform/json_codec.h"

#include <gtest/gtest.h>

#include "support/json_test_types.h"

namespace {

using jsonio::Json;
using json_test::Point;
using json_test::Profile;

struct Config {
  std::uint32_t bitrate = 0;
  std::optional<std::string> label;
  std::vector<Point> points;
  bool operator==(const Config&) const = default;
};

struct Move {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const Move&) const = default;
};
using Event = std::variant<Move, std::monostate>;

}  // namespace

template <>
struct jsonio::Struct<Config> {
  static constexpr std::string_view kName = "Config";
  static constexpr auto kFields = std::tuple{
      field("bitrate", &Config::bitrate), field("label", &Config::label),
      field("points", &Config::points)};
};
template <>
struct jsonio::Struct<Move> {
  static constexpr std::string_view kName = "Move";
  static constexpr auto kFields = std::tuple{field("dx", &Move::dx), field("dy", &Move::dy)};
};
template <>
struct jsonio::Enum<Event> {
  static constexpr std::array<std::string_view, 2> kNames = {"Move", "ReleaseAll"};
};

namespace {

// The reader's description of `text` read as T, or "ok".
template <class T>
std::string outcome(const char* text) {
  const auto r = jsonio::read<T>(Json::parse(text));
  return r ? "ok" : r.error();
}

TEST(JsonCodec, ReadingRefusesWithTheReadersDescription) {
  struct Case {
    std::string_view name;
    std::string got;
    std::string want;
  };
  const Case kCases[] = {
      {"u32 zero", outcome<std::uint32_t>("0"), "ok"},
      {"u32 max", outcome<std::uint32_t>("4294967295"), "ok"},
      {"u32 negative", outcome<std::uint32_t>("-1"),
       "invalid value: integer `-1`, expected u32"},
      {"u32 too large", outcome<std::uint32_t>("4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 text", outcome<std::uint32_t>(R"("3")"),
       R"(invalid type: string "3", expected u32)"},
      {"u32 float", outcome<std::uint32_t>("3.0"),
       "invalid type: floating point `3.0`, expected u32"},
      {"i8 below", outcome<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8"},
      {"i64 from a big unsigned", outcome<std::int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"f64 from an integer", outcome<double>("7"), "ok"},
      {"text from null", outcome<std::string>("null"), "invalid type: null, expected a string"},
      {"bool from integer", outcome<bool>("1"), "invalid type: integer `1`, expected a boolean"},
      {"list from map", outcome<std::vector<int>>("{}"), "invalid type: map, expected a sequence"},
      {"struct as object, any order", outcome<Point>(R"({"y":2,"x":1,"z":"ignored"})"), "ok"},
      {"struct as array", outcome<Point>("[1,2]"), "ok"},
      {"struct array too short", outcome<Point>("[1]"),
       "invalid length 1, expected struct Point with 2 elements"},
      {"struct array too long", outcome<Point>("[1,2,3]"),
       "invalid length 3, expected struct Point with 2 elements"},
      {"struct missing field", outcome<Point>(R"({"x":1})"), "missing field `y`"},
      {"struct bad value before missing", outcome<Config>(R"({"points":[true]})"),
       "invalid type: boolean `true`, expected struct Point"},
      {"struct optional field absent", outcome<Config>(R"({"bitrate":1,"points":[]})"), "ok"},
      {"struct from text", outcome<Point>(R"("p")"),
       R"(invalid type: string "p", expected struct Point)"},
      {"enum by name", outcome<Profile>(R"("Main")"), "ok"},
      {"enum as map with null", outcome<Profile>(R"({"High":null})"), "ok"},
      {"enum lower case", outcome<Profile>(R"("main")"),
       "unknown variant `main`, expected one of `Baseline`, `Main`, `High`"},
      {"enum map with two keys", outcome<Profile>(R"({"Main":null,"High":null})"),
       "invalid value: map, expected map with a single key"},
      {"enum empty map", outcome<Profile>("{}"),
       "invalid value: map, expected map with a single key"},
      {"enum from number", outcome<Profile>("2"),
       "invalid type: integer `2`, expected string or map"},
      {"enum unit with content", outcome<Profile>(R"({"Main":5})"),
       "invalid type: integer `5`, expected unit"},
      {"variant with content", outcome<Event>(R"({"Move":{"dx":1,"dy":-2}})"), "ok"},
      {"variant without content", outcome<Event>(R"("ReleaseAll")"), "ok"},
      {"variant content missing", outcome<Event>(R"("Move")"),
       "invalid type: unit variant, expected struct Move"},
      {"variant unknown", outcome<Event>(R"({"Jump":{}})"),
       "unknown variant `Jump`, expected `Move` or `ReleaseAll`"},
      {"variant content out of range", outcome<Event>(R"({"Move":{"dx":1,"dy":2147483648}})"),
       "invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(JsonCodec, ReadsValuesIntoTheirFields) {
  const auto config = jsonio::read<Config>(
      Json::parse(R"({"label":null,"points":[[1.5,2],{"x":3,"y":4}],"bitrate":9})"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, (Config{9, std::nullopt, {{1.5, 2}, {3, 4}}}));
  EXPECT_EQ(jsonio::read<Event>(Json::parse(R"({"Move":[5,6]})")).value(), Event(Move{5, 6}));
}

TEST(JsonCodec, WritesDeclarationOrderCompactlyWithNonFiniteAsNull) {
  const Config config{7, std::nullopt, {{1.5, std::numeric_limits<double>::infinity()}}};
  EXPECT_EQ(jsonio::write(config).dump(),
            R"({"bitrate":7,"label":null,"points":[{"x":1.5,"y":null}]})");
  EXPECT_EQ(jsonio::write(std::nan("")).dump(), "null");
  // An f32 is written in the shortest form that reads back to the same f32, not widened.
  EXPECT_EQ(jsonio::write(0.1f).dump(), "0.1");
  EXPECT_EQ(jsonio::write(47.5f).dump(), "47.5");
  EXPECT_EQ(jsonio::write(3.0f).dump(), "3.0");
  EXPECT_EQ(jsonio::write(1e-7f).dump(), "1e-07");
  EXPECT_EQ(jsonio::write(std::numeric_limits<float>::infinity()).dump(), "null");
  EXPECT_EQ(jsonio::write(Profile::High).dump(), R"("High")");
  EXPECT_EQ(jsonio::write(Event(Move{1, 2})).dump(), R"({"Move":{"dx":1,"dy":2}})");
  EXPECT_EQ(jsonio::write(Event(std::monostate{})).dump(), R"("ReleaseAll")");
}

}  // namespace
