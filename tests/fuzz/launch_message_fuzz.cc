// The message a second launch sends to the running instance.
// Oracle: an accepted launch written in the same form reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto launch = framework::parse_launch_message(text);
  if (!launch) {
    if (launch.error().text.empty()) std::abort();
    return 0;
  }
  const nlohmann::ordered_json written{{"args", launch->args}, {"cwd", launch->cwd}};
  const auto again = framework::parse_launch_message(written.dump());
  if (!again || again->args != launch->args || again->cwd != launch->cwd) std::abort();
  return 0;
}
