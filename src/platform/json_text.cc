#include "platform/json_text.h"

#include <charconv>
#include <cmath>

namespace jsonio {

std::string float_literal(double value) {
  // The shortest digits that read back, and their exponent: "d.ddde+XX".
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, end - buffer);
  std::string out;
  if (text.starts_with('-')) {
    out = "-";
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  std::string_view exp = text.substr(e + 1);
  if (exp.starts_with('+')) exp.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  // value = 0.<digits> × 10^point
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
