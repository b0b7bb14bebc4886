// Readers of what the service scripts print: the marker lines "ok", "TLP_SVC_ERR:<message>",
// "TLP_SVC_NOTFOUND" and "TLP_SVC_RC:<return code>:<previous mode>" become success, the
// start-mode change, or the worded error the technician sees. Lines other than markers (warnings
// of the script's tools) are passed over.
//
// Thread: any (pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_codec.h"
#include "platform/result.h"

namespace admin {

// Start modes by index: 0 "automatic", 1 "manual", 2 "disabled".
std::string_view start_mode_word(std::uint8_t mode);

// The reply of a start-mode change.
struct ServiceStartupChange {
  std::optional<std::string> previous;  // "automatic", "manual", "disabled", or none
  std::string startup;
  bool operator==(const ServiceStartupChange&) const = default;
};

// Success, or the error text; `name` is the service as the technician gave it.
Result<void> parse_service_action_output(std::string_view output, std::string_view name);
// `mode` is the index of the requested start mode (0 to 2).
Result<ServiceStartupChange> parse_start_mode_output(std::string_view output, std::string_view name,
                                                     std::uint8_t mode);

}  // namespace admin

template <>
struct jsonio::Struct<admin::ServiceStartupChange> {
  using S = admin::ServiceStartupChange;
  static constexpr std::string_view kName = "ServiceStartupChange";
  static constexpr auto kFields =
      std::tuple{field("previous", &S::previous), field("startup", &S::startup)};
};
