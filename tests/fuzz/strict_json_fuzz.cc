// The strict JSON reader, and the typed reader over what it accepts.
// The record reader's parse, which says where each value ends, alongside.
// Oracles: a second reading by nlohmann's own event parser that counts the nesting and looks for
// a key given twice in one object (the strict reader must accept exactly what that one finds
// sound), and a round trip through the writers of both.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_codec.h"
#include "platform/strict_json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Sound when nlohmann parses it, no object has a key twice and nothing nests deeper than allowed.
class SecondOpinion : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  bool sound = true;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  // A number too large for a double is out of range, not infinity.
  bool number_float(number_float_t v, const string_t&) override { return std::isfinite(v) || refuse(); }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return enter();
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return refuse();
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return refuse();
  }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonNesting) return refuse();
    return true;
  }
  bool refuse() {
    sound = false;
    return false;
  }
  int depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

template <class T>
void round_trip(const jsonio::Json& value) {
  auto got = jsonio::read<T>(value);
  if (!got) {
    check(!got.error().empty());
    return;
  }
  auto again = jsonio::read<T>(jsonio::write(*got));
  check(again.has_value() && *again == *got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string top_key;
  auto parsed = parse_json_strict(text, &top_key);

  // nlohmann's lexer takes a NUL byte for the end of the input; a NUL is never sound in JSON text
  // (not even inside a string, where control characters are escaped).
  SecondOpinion opinion;
  const bool finished = nlohmann::ordered_json::sax_parse(text, &opinion);
  const bool has_nul = text.find('\0') != std::string_view::npos;
  check(parsed.has_value() == (finished && opinion.sound && !has_nul));

  // The record reader's parse, which allows deeper nesting: it accepts what the strict reader
  // accepts, reads the same value, and the whole value ends where the text's last character
  // other than white space does.
  nlohmann::ordered_json located;
  JsonValueEnds ends;
  if (auto read = parse_json_located(text, located, ends); read) {
    check(!parsed || located == *parsed);
    const auto last = text.find_last_not_of(" \t\n\r");
    check(ends.at(&located) == last + 1);
    for (const auto& [value, end] : ends) check(end <= last + 1);
  } else {
    check(!parsed && !read.error().text.empty());
  }

  if (!parsed) {
    check(!parsed.error().text.empty());
    return 0;
  }
  // Written and read again, the value is the same.
  auto again = parse_json_strict(parsed->dump());
  check(again.has_value() && *again == *parsed);

  round_trip<std::map<std::string, std::vector<std::optional<std::int64_t>>>>(*parsed);
  round_trip<std::vector<std::string>>(*parsed);
  round_trip<std::optional<std::uint32_t>>(*parsed);
  round_trip<std::vector<bool>>(*parsed);
  round_trip<std::map<std::string, double>>(*parsed);
  return 0;
}
