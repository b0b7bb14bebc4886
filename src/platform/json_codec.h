// Typed reading and writing of JSON values, with the reader's descriptions that the pages and the
// log receive as is ("invalid type: string \"a\", expected u32", "missing field `x`", ...).
//
// Supported: bool, text, integers of every width (range-checked), f32/f64, std::optional,
// std::vector, text-keyed std::map, free JSON, and the program's own types once described:
//
//   struct AnnotPoint { double x = 0; double y = 0; };
//   template <> struct jsonio::Struct<AnnotPoint> {
//     static constexpr std::string_view kName = "AnnotPoint";
//     static constexpr auto kFields = std::tuple{jsonio::field("x", &AnnotPoint::x),
//                                                jsonio::field("y", &AnnotPoint::y)};
//   };
//
//   enum class H264Profile { Baseline, Main, High };
//   template <> struct jsonio::Enum<H264Profile> {
//     static constexpr std::array kVariants = {jsonio::variant("Baseline", H264Profile::Baseline),
//                                              ...};
//   };
//
//   // An enumeration whose variants carry content: a std::variant of the contents (std::monostate
//   // for a variant without content), with its names in the same order.
//   using MouseEvent = std::variant<Move, MoveAbsolute, ...>;
//   template <> struct jsonio::Enum<MouseEvent> {
//     static constexpr std::array<std::string_view, 8> kNames = {"Move", "MoveAbsolute", ...};
//   };
//
// A structure reads from an object (fields by name, any order, other keys ignored, a missing
// std::optional field is empty) or from an array of its field values in declaration order, and is
// written as an object in declaration order; a description that sets
// `static constexpr bool kObjectOnly = true` refuses the array form. An enumeration reads from
// "Name" or {"Name": content} and is written the same way. A floating-point value that is not
// finite is written as null. Callable from any thread.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace jsonio {

using Json = nlohmann::ordered_json;

// A read value, or the reader's description of why it does not convert.
template <class T>
using Read = std::expected<T, std::string>;

// What was found, in the reader's words: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Json& found);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
// "unknown variant `x`, expected one of `A`, `B`, `C`" ("expected `A`" or "`A` or `B`" for fewer).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// One field of a described structure: its JSON key and its member.
template <class S, class M>
struct Field {
  std::string_view name;
  M S::*member;
};
template <class S, class M>
constexpr Field<S, M> field(std::string_view name, M S::*member) {
  return {name, member};
}

// One variant of a described enumeration without content.
template <class E>
struct Variant {
  std::string_view name;
  E value;
};
template <class E>
constexpr Variant<E> variant(std::string_view name, E value) {
  return {name, value};
}

// Descriptions of the program's own types; each type specialises one of them beside its definition.
template <class T>
struct Struct;
template <class T>
struct Enum;

// Reading and writing of one type: `read(const Json&) -> Read<T>`, `write(const T&) -> Json` and
// `expecting()`, the reader's name for what it expects.
template <class T>
struct Codec;

template <class T>
Read<T> read(const Json& value) {
  return Codec<T>::read(value);
}

template <class T>
Json write(const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return Json(nullptr);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Json(std::string_view(value));
  } else {
    return Codec<T>::write(value);
  }
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsStdVariant : std::false_type {};
template <class... A>
struct IsStdVariant<std::variant<A...>> : std::true_type {};

std::string integer_name(bool is_signed, std::size_t bits);

}  // namespace detail

template <class T>
concept DescribedStruct = requires {
  Struct<T>::kName;
  Struct<T>::kFields;
};
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  Enum<T>::kVariants;
};
template <class T>
concept DescribedVariant = detail::IsStdVariant<T>::value && requires {
  Enum<T>::kNames;
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static Read<bool> read(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, expecting()));
  }
  static Json write(bool v) { return v; }
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static Read<std::string> read(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, expecting()));
  }
  static Json write(const std::string& v) { return v; }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
  static std::string expecting() {
    return detail::integer_name(std::is_signed_v<T>, sizeof(T) * 8);
  }
  static Read<T> read(const Json& v) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
      return std::unexpected(invalid_value(v, expecting()));
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (std::in_range<T>(i)) return static_cast<T>(i);
      return std::unexpected(invalid_value(v, expecting()));
    }
    return std::unexpected(invalid_type(v, expecting()));
  }
  static Json write(T v) { return v; }
};

// The f64 that the shortest text of `v` reads as, so that 0.1f is written "0.1" rather than the
// widened 0.10000000149011612.
double shortest_f32_as_f64(float v);

template <std::floating_point T>
struct Codec<T> {
  static std::string expecting() { return sizeof(T) == 4 ? "f32" : "f64"; }
  static Read<T> read(const Json& v) {
    if (v.is_number()) return static_cast<T>(v.get<double>());
    return std::unexpected(invalid_type(v, expecting()));
  }
  static Json write(T v) {
    if (!std::isfinite(v)) return Json(nullptr);
    if constexpr (sizeof(T) == 4) return Json(shortest_f32_as_f64(v));
    return Json(v);
  }
};

template <>
struct Codec<Json> {
  static std::string expecting() { return "any value"; }
  static Read<Json> read(const Json& v) { return v; }
  static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  static Read<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static Read<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expecting()));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Codec<T>::read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expecting() { return "a map"; }
  static Read<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, expecting()));
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) {
      auto r = Codec<T>::read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace(key, std::move(*r));
    }
    return out;
  }
  static Json write(const std::map<std::string, T>& v) {
    Json out = Json::object();
    for (const auto& [key, item] : v) out[key] = Codec<T>::write(item);
    return out;
  }
};

template <DescribedStruct T>
struct Codec<T> {
  static constexpr std::size_t kCount =
      std::tuple_size_v<std::remove_cvref_t<decltype(Struct<T>::kFields)>>;

  static std::string expecting() { return "struct " + std::string(Struct<T>::kName); }
  static std::string expecting_elements() {
    return expecting() + " with " + std::to_string(kCount) + " elements";
  }

  static Read<T> read(const Json& v) {
    if (v.is_object()) return read_object(v);
    if (v.is_array() && !object_only()) return read_array(v);
    return std::unexpected(invalid_type(v, expecting()));
  }

  static Json write(const T& v) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) { ((out[std::string(f.name)] = jsonio::write(v.*(f.member))), ...); },
        Struct<T>::kFields);
    return out;
  }

 private:
  // Values that do not convert are reported before absent fields; the first absent field in
  // declaration order is the one named.
  static Read<T> read_object(const Json& v) {
    T out{};
    std::string error;
    std::string_view first_missing;
    auto one = [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      const auto it = v.find(f.name);
      if (it == v.end()) {
        if (!detail::IsOptional<M>::value && first_missing.empty()) first_missing = f.name;
        return true;
      }
      auto r = Codec<M>::read(*it);
      if (!r) {
        error = std::move(r.error());
        return false;
      }
      out.*(f.member) = std::move(*r);
      return true;
    };
    const bool converted =
        std::apply([&](const auto&... f) { return (one(f) && ...); }, Struct<T>::kFields);
    if (!converted) return std::unexpected(std::move(error));
    if (!first_missing.empty()) return std::unexpected(missing_field(first_missing));
    return out;
  }

  static constexpr bool object_only() {
    if constexpr (requires { Struct<T>::kObjectOnly; }) {
      return Struct<T>::kObjectOnly;
    } else {
      return false;
    }
  }

  static Read<T> read_array(const Json& v) {
    if (v.size() != kCount) return std::unexpected(invalid_length(v.size(), expecting_elements()));
    T out{};
    std::string error;
    std::size_t index = 0;
    auto one = [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      auto r = Codec<M>::read(v[index++]);
      if (!r) {
        error = std::move(r.error());
        return false;
      }
      out.*(f.member) = std::move(*r);
      return true;
    };
    if (!std::apply([&](const auto&... f) { return (one(f) && ...); }, Struct<T>::kFields)) {
      return std::unexpected(std::move(error));
    }
    return out;
  }
};

namespace detail {

// The variant named by an enumeration's JSON form: "Name" (no content) or {"Name": content}.
struct EnumForm {
  std::string_view name;
  const Json* content = nullptr;  // nullptr for the bare name
};
Read<EnumForm> enum_form(const Json& v);

}  // namespace detail

template <DescribedEnum E>
struct Codec<E> {
  static std::string expecting() { return "string or map"; }
  static Read<E> read(const Json& v) {
    auto form = detail::enum_form(v);
    if (!form) return std::unexpected(std::move(form.error()));
    for (const auto& var : Enum<E>::kVariants) {
      if (var.name != form->name) continue;
      if (form->content != nullptr && !form->content->is_null()) {
        return std::unexpected(invalid_type(*form->content, "unit"));
      }
      return var.value;
    }
    return std::unexpected(unknown_variant(form->name, names()));
  }
  static Json write(E v) {
    for (const auto& var : Enum<E>::kVariants) {
      if (var.value == v) return Json(var.name);
    }
    return Json(nullptr);
  }

 private:
  static std::span<const std::string_view> names() {
    static const auto kNames = [] {
      std::array<std::string_view, Enum<E>::kVariants.size()> out{};
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = Enum<E>::kVariants[i].name;
      return out;
    }();
    return kNames;
  }
};

template <DescribedVariant V>
struct Codec<V> {
  static std::string expecting() { return "string or map"; }
  static Read<V> read(const Json& v) {
    auto form = detail::enum_form(v);
    if (!form) return std::unexpected(std::move(form.error()));
    const auto& names = Enum<V>::kNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == form->name) return read_alternative(i, form->content);
    }
    return std::unexpected(unknown_variant(form->name, names));
  }
  static Json write(const V& v) {
    return std::visit(
        [&](const auto& content) -> Json {
          const std::string name(Enum<V>::kNames[v.index()]);
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(content)>, std::monostate>) {
            return Json(name);
          } else {
            Json out = Json::object();
            out[name] = jsonio::write(content);
            return out;
          }
        },
        v);
  }

 private:
  template <std::size_t I = 0>
  static Read<V> read_alternative(std::size_t index, const Json* content) {
    if constexpr (I == std::variant_size_v<V>) {
      std::unreachable();  // `index` is always below the number of alternatives
    } else {
      if (index != I) return read_alternative<I + 1>(index, content);
      using A = std::variant_alternative_t<I, V>;
      if constexpr (std::is_same_v<A, std::monostate>) {
        if (content != nullptr && !content->is_null()) {
          return std::unexpected(invalid_type(*content, "unit"));
        }
        return V(std::in_place_index<I>);
      } else {
        if (content == nullptr) {
          return std::unexpected(std::string("invalid type: unit variant, expected ") +
                                 Codec<A>::expecting());
        }
        auto r = Codec<A>::read(*content);
        if (!r) return std::unexpected(std::move(r.error()));
        return V(std::in_place_index<I>, std::move(*r));
      }
    }
  }
};

}  // namespace jsonio
