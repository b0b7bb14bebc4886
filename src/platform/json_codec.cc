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
  detail::note_failed_value(found);
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  detail::note_failed_value(found);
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
namespace {

thread_local int text_reads = 0;
thread_local const Json* failed_value_at = nullptr;

}  // namespace

void note_failed_value(const Json& at) {
  if (text_reads > 0) failed_value_at = &at;
}
bool reading_text() { return text_reads > 0; }

TextReadScope::TextReadScope() {
  ++text_reads;
  failed_value_at = nullptr;
}
TextReadScope::~TextReadScope() { --text_reads; }
const Json* TextReadScope::failed_value() const { return failed_value_at; }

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

std::string float_literal(double value) {
  // Shortest round-trip digits and their exponent: "d.ddde+XX".
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific).ptr;
  std::string_view text(buffer, end - buffer);
  std::string out;
  if (text.starts_with('-')) {
    out = "-";
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  if (exp.starts_with('+')) exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  // value = 0.digits × 10^point
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;
  if (length <= point && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (-5 < point && point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(point - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return out;
}

namespace {

void write_to(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        write_to(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write_to(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? float_literal(d) : "null";
      return;
    }
    default:
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string write_compact(const Json& value) {
  std::string out;
  write_to(out, value);
  return out;
}

}  // namespace jsonio
