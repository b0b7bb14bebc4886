// The identity of this build: the quick-support edition.
#pragma once

#include <string_view>

namespace config {

inline constexpr std::string_view kProductName = "Velmora Lite";
inline constexpr std::string_view kMainExecutableName = "tessaline-fieldassist";
inline constexpr std::string_view kVersion = "1.72.159";
// Names the browser profile folder and keys the single-instance guard; the orphan clean-up
// recognises our browser processes by it, so change them together.
inline constexpr std::string_view kIdentifier = "com.quorvant.tessalinefieldassist";

inline constexpr std::string_view kPackageName = "tessaline-pro";
inline constexpr std::string_view kPackageAuthors = "Quorvant Systems";
inline constexpr std::string_view kPackageDescription = "Velmora Desktop Client";
inline constexpr std::string_view kIconPath = "icons/fieldassist/icon.ico";

}  // namespace config
