#include "platform/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "platform/unicode_text.h"

namespace {

using Json = nlohmann::ordered_json;

struct Failure {
  enum class Kind { Syntax, Duplicate, TooDeep };
  Kind kind = Kind::Syntax;
  std::string what;  // the description; the key for Duplicate
  std::size_t offset = 0;
};

// A recursive-descent reader; the recursion is bounded by the nesting limit.
class Parser {
 public:
  Parser(std::string_view text, int max_nesting, bool keep_ends)
      : text_(text), max_nesting_(max_nesting), keep_ends_(keep_ends) {}

  bool parse(Json& out) {
    if (!value(out, 0)) return false;
    skip_space();
    if (pos_ < text_.size()) return fail("trailing characters", pos_ + 1);
    return true;
  }

  const Failure& failure() const { return failure_; }
  const std::string& outer_key() const { return outer_key_; }
  const std::vector<std::size_t>& ends() const { return ends_; }

 private:
  bool fail(std::string what, std::size_t offset, Failure::Kind kind = Failure::Kind::Syntax) {
    failure_ = {kind, std::move(what), std::min(offset, text_.size())};
    return false;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool value(Json& out, int depth) {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value", pos_);
    std::size_t slot = 0;
    if (keep_ends_) {
      slot = ends_.size();
      ends_.push_back(0);
    }
    bool ok = false;
    switch (peek()) {
      case 'n':
        ok = ident("null") && (out = nullptr, true);
        break;
      case 't':
        ok = ident("true") && (out = true, true);
        break;
      case 'f':
        ok = ident("false") && (out = false, true);
        break;
      case '"': {
        std::string s;
        ok = string(s);
        if (ok) out = std::move(s);
        break;
      }
      case '[':
        ok = array(out, depth + 1);
        break;
      case '{':
        ok = object(out, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          ok = number(out);
        } else {
          return fail("expected value", pos_ + 1);
        }
    }
    if (ok && keep_ends_) ends_[slot] = pos_;
    return ok;
  }

  bool ident(std::string_view word) {
    for (const char c : word) {
      if (at_end()) return fail("EOF while parsing a value", pos_);
      if (peek() != c) return fail("expected ident", pos_ + 1);
      ++pos_;
    }
    return true;
  }

  bool array(Json& out, int depth) {
    if (depth > max_nesting_) return fail("", pos_ + 1, Failure::Kind::TooDeep);
    ++pos_;  // [
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (at_end()) return fail("EOF while parsing a list", pos_);
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Json item;
      if (!value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_space();
      if (at_end()) return fail("EOF while parsing a list", pos_);
      const char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return fail("expected `,` or `]`", pos_);
      skip_space();
      if (!at_end() && peek() == ']') return fail("trailing comma", pos_ + 1);
    }
  }

  bool object(Json& out, int depth) {
    if (depth > max_nesting_) return fail("", pos_ + 1, Failure::Kind::TooDeep);
    ++pos_;  // {
    out = Json::object();
    // ordered_json's map is a vector of pairs; appending to it directly keeps reading linear,
    // the set below being the one test of a repeated key.
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    std::unordered_set<std::string> seen;
    skip_space();
    if (at_end()) return fail("EOF while parsing an object", pos_);
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (peek() != '"') return fail("key must be a string", pos_ + 1);
      std::string key;
      if (!string(key)) return false;
      if (depth == 1) outer_key_ = key;
      if (!seen.insert(key).second) return fail(key, pos_, Failure::Kind::Duplicate);
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      if (text_[pos_++] != ':') return fail("expected `:`", pos_);
      Json item;
      if (!value(item, depth)) return false;
      members.emplace_back(std::move(key), std::move(item));
      skip_space();
      if (at_end()) return fail("EOF while parsing an object", pos_);
      const char c = text_[pos_++];
      if (c == '}') return true;
      if (c != ',') return fail("expected `,` or `}`", pos_);
      skip_space();
      if (!at_end() && peek() == '}') return fail("trailing comma", pos_ + 1);
    }
  }

  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char c = text_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape", pos_);
      }
    }
    return true;
  }

  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool string(std::string& s) {
    ++pos_;  // opening quote
    std::size_t run = pos_;  // start of the raw bytes not yet copied
    auto flush = [&](std::size_t end) -> bool {
      const auto raw = text_.substr(run, end - run);
      if (!is_valid_utf8(raw)) return fail("invalid unicode code point", end);
      s.append(raw);
      return true;
    };
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        if (!flush(pos_)) return false;
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (!flush(pos_)) return false;
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const char e = text_[pos_++];
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape", pos_);
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return fail("unexpected end of hex escape", pos_);
            }
            pos_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              return fail("lone leading surrogate in hex escape", pos_);
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, unit);
          break;
        }
        default:
          return fail("invalid escape", pos_);
      }
      run = pos_;
    }
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    if (pos_ == start) {
      return at_end() ? fail("EOF while parsing a value", pos_) : fail("invalid number", pos_ + 1);
    }
    return true;
  }

  bool number(Json& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail("EOF while parsing a value", pos_);
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number", pos_ + 1);
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integral = false;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integral = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      if (negative) {
        std::int64_t i = 0;
        if (std::from_chars(first, last, i).ec == std::errc{}) {
          out = i;
          return true;
        }
      } else {
        std::uint64_t u = 0;
        if (std::from_chars(first, last, u).ec == std::errc{}) {
          out = u;
          return true;
        }
      }
    }
    double d = 0;
    if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range) {
      if (decimal_magnitude(std::string_view(first, last - first)) > 0) {
        return fail("number out of range", pos_);
      }
      d = negative ? -0.0 : 0.0;  // too small to tell from zero
    }
    out = d;
    return true;
  }

  // The power of ten of a number's leading significant digit, roughly: positive for numbers
  // too large for a double, negative for those too small (only asked of those two).
  static long decimal_magnitude(std::string_view number) {
    const auto e = number.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exp = number.substr(e + 1);
      if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
      if (std::from_chars(exp.data(), exp.data() + exp.size(), exponent).ec != std::errc{}) {
        exponent = exp.starts_with('-') ? -100000 : 100000;
      }
      // Far beyond a double either way; bounded so that adding the digits cannot overflow.
      exponent = std::clamp(exponent, -100000L, 100000L);
      number = number.substr(0, e);
    }
    if (number.starts_with('-')) number.remove_prefix(1);
    const auto dot = number.find('.');
    const auto whole = number.substr(0, dot);
    const auto first = whole.find_first_not_of('0');
    if (first != std::string_view::npos) return exponent + static_cast<long>(whole.size() - first);
    if (dot == std::string_view::npos) return exponent - 1;
    const auto fraction = number.substr(dot + 1);
    return exponent - static_cast<long>(fraction.find_first_not_of('0'));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int max_nesting_;
  bool keep_ends_;
  Failure failure_;
  std::string outer_key_;
  std::vector<std::size_t> ends_;  // value ends in the order the values begin
};

// Pairs each value of `v`, in the order the parser met them, with its end.
void map_ends(const Json& v, const std::vector<std::size_t>& ends, std::size_t& next,
              JsonValueEnds& out) {
  out.emplace(&v, ends[next++]);
  if (v.is_array()) {
    for (const auto& item : v) map_ends(item, ends, next, out);
  } else if (v.is_object()) {
    for (const auto& [key, item] : v.items()) map_ends(item, ends, next, out);
  }
}

}  // namespace

std::string json_position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

Result<nlohmann::ordered_json> parse_json_strict(std::string_view text, std::string* top_key) {
  Parser parser(text, kMaxJsonNesting, false);
  Json out;
  if (parser.parse(out)) return out;
  const auto& f = parser.failure();
  switch (f.kind) {
    case Failure::Kind::Duplicate:
      if (top_key != nullptr) *top_key = parser.outer_key();
      return fail(fmt::format("duplicate field `{}`", f.what));
    case Failure::Kind::TooDeep:
      if (top_key != nullptr) *top_key = parser.outer_key();
      return fail(fmt::format(
          "invalid value: nesting deeper than {0} levels, expected at most {0} levels",
          kMaxJsonNesting));
    case Failure::Kind::Syntax:
      break;
  }
  return fail(f.what + json_position_suffix(text, f.offset));
}

Result<void> parse_json_located(std::string_view text, nlohmann::ordered_json& out,
                                JsonValueEnds& ends) {
  Parser parser(text, kMaxRecordNesting, true);
  if (!parser.parse(out)) {
    const auto& f = parser.failure();
    std::string what = f.what;
    if (f.kind == Failure::Kind::Duplicate) what = fmt::format("duplicate field `{}`", f.what);
    if (f.kind == Failure::Kind::TooDeep) what = "recursion limit exceeded";
    return fail(what + json_position_suffix(text, f.offset));
  }
  ends.clear();
  std::size_t next = 0;
  map_ends(out, parser.ends(), next, ends);
  return {};
}
