// Typed reading of a JSON text and the compact JSON writer, over the one strict parser
// (platform/strict_json.h) and the typed reader (platform/json_codec.h).
//
// read_text<T> reads as jsonio::read<T> does, with a streaming reader's manners: nesting bounded
// at 128 levels, an array form with more values than its structure has fields is "trailing
// characters", and every failure ends with where reading stopped, " at line L column C": after
// the value at fault, or after the closing brace of an object that lacks a field.
//
// Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/json_codec.h"
#include "platform/strict_json.h"

namespace jsonio {
namespace detail {

// Where reading a T from `v` fails, found by the same steps, in the same order, as Codec<T>:
// the value at fault, or the structure whose array form holds too many values.
struct Fault {
  const Json* at = nullptr;
  bool extra_values = false;
};

template <class T>
struct FaultFinder {
  static Fault find(const Json& v) { return {&v}; }
};

template <class T>
Fault find_fault(const Json& v) {
  return FaultFinder<T>::find(v);
}

template <class T>
struct FaultFinder<std::optional<T>> {
  static Fault find(const Json& v) { return v.is_null() ? Fault{} : find_fault<T>(v); }
};

template <class T>
struct FaultFinder<std::vector<T>> {
  static Fault find(const Json& v) {
    if (!v.is_array()) return {&v};
    for (const auto& item : v) {
      if (!Codec<T>::read(item)) return find_fault<T>(item);
    }
    return {&v};
  }
};

template <DescribedStruct T>
struct FaultFinder<T> {
  static Fault find(const Json& v) {
    Fault fault;
    if (v.is_object()) {
      // Values that do not convert come before absent fields, as the reader has it.
      std::apply([&](const auto&... f) { (one_member(v, f, fault) && ...); },
                 Struct<T>::kFields);
      return fault.at != nullptr ? fault : Fault{&v};
    }
    if (v.is_array() && v.size() == Codec<T>::kCount) {
      std::size_t index = 0;
      std::apply([&](const auto&... f) { (one_value(v[index++], f, fault) && ...); },
                 Struct<T>::kFields);
      return fault.at != nullptr ? fault : Fault{&v};
    }
    return {&v, v.is_array() && v.size() > Codec<T>::kCount};
  }

 private:
  template <class F>
  static bool one_member(const Json& v, const F& f, Fault& fault) {
    const auto it = v.find(f.name);
    if (it == v.end()) return true;
    return one_value(*it, f, fault);
  }
  template <class F>
  static bool one_value(const Json& value, const F& f, Fault& fault) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    if (Codec<M>::read(value)) return true;
    fault = find_fault<M>(value);
    return false;
  }
};

}  // namespace detail

template <class T>
Read<T> read_text(std::string_view text) {
  Json value;
  JsonValueEnds ends;
  if (auto parsed = parse_json_located(text, value, ends); !parsed) {
    return std::unexpected(std::move(parsed.error().text));
  }
  auto r = Codec<T>::read(value);
  if (r) return r;
  const auto fault = detail::find_fault<T>(value);
  const auto it = ends.find(fault.at);
  const std::string where =
      json_position_suffix(text, it != ends.end() ? it->second : text.size());
  if (fault.extra_values) return std::unexpected("trailing characters" + where);
  return std::unexpected(r.error() + where);
}

// Compact JSON text: no white space between tokens, members in their order, text escaped with
// \b \f \n \r \t \" \\ and \u00xx for the other control characters and otherwise written as is, a
// float as the shortest text that reads back with a point or an exponent ("16.0", "476.9",
// "1e16", "1e-7"), null when not finite.
std::string write_compact(const Json& value);

// The shortest text of a finite float in the form write_compact uses.
std::string float_literal(double value);

}  // namespace jsonio
