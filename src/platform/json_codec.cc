#include "platform/json_codec.h"

#include <fmt/format.h>

#include <charconv>

namespace jsonio {
namespace {

// A float as the reader shows it: the shortest text that reads back, "3.0" rather than "3".
std::string float_text(double d) {
  std::string text = fmt::format("{}", d);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

double shortest_f32_as_f64(float v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  double wide = v;
  std::from_chars(text, end, wide);
  return wide;
}

std::string describe(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", found.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", found.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(found.get<double>()));
    case Json::value_t::string:
      return "string " + found.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

namespace detail {

std::string integer_name(bool is_signed, std::size_t bits) {
  return fmt::format("{}{}", is_signed ? 'i' : 'u', bits);
}

Read<EnumForm> enum_form(const Json& v) {
  if (v.is_string()) return EnumForm{v.get_ref<const std::string&>(), nullptr};
  if (!v.is_object()) return std::unexpected(invalid_type(v, "string or map"));
  if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
  const auto it = v.begin();
  return EnumForm{it.key(), &it.value()};
}

}  // namespace detail
}  // namespace jsonio
