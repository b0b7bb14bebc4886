// Small described types for tests of the typed JSON reader and of the argument reader.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "platform/json_codec.h"

namespace json_test {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

enum class Profile { Baseline, Main, High };

}  // namespace json_test

template <>
struct jsonio::Struct<json_test::Point> {
  static constexpr std::string_view kName = "Point";
  static constexpr auto kFields =
      std::tuple{field("x", &json_test::Point::x), field("y", &json_test::Point::y)};
};
template <>
struct jsonio::Enum<json_test::Profile> {
  static constexpr std::array kVariants = {variant("Baseline", json_test::Profile::Baseline),
                                           variant("Main", json_test::Profile::Main),
                                           variant("High", json_test::Profile::High)};
};
