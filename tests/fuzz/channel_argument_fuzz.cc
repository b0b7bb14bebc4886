// The channel argument of a page call ("__CHANNEL__:7"), from JSON text or from raw bytes.
// Oracle: the number read by hand.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/channel.h"
#include "platform/strict_json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::optional<std::uint32_t> by_hand(const nlohmann::ordered_json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

void one(const nlohmann::ordered_json& value) {
  auto got = framework::parse_channel_argument(value);
  const auto expected = by_hand(value);
  check(got.has_value() == expected.has_value());
  if (got) {
    check(*got == *expected);
  } else {
    check(got.error().text.starts_with("invalid value: ") &&
          got.error().text.ends_with(", expected a channel"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // As a page sends it: a JSON value.
  if (auto value = parse_json_strict(bytes)) one(*value);
  // As a string of any bytes, invalid UTF-8 included.
  one(nlohmann::ordered_json(bytes));
  return 0;
}
