// The log targets of remote input.
#pragma once

#include <string_view>

#include "platform/log.h"

namespace input {

inline constexpr std::string_view kHidLog = "tessaline_pro::hid";
inline constexpr std::string_view kSasLog = "tessaline_pro::sas::windows_impl";

}  // namespace input
