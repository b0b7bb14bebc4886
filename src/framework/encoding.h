// Text encodings the framework's transport needs: percent-decoding of URL paths and a lenient
// Base64 reader for bodies the browser sends (always well formed; platform/base64.h encodes).
#pragma once

#include <string>
#include <string_view>

namespace framework {

// "%2D" -> "-"; a "%" not followed by two hex digits stays as it is. Bytes, not text.
std::string percent_decode(std::string_view in);
// Skips characters outside the alphabet (padding, line breaks).
std::string base64_decode(std::string_view text);

}  // namespace framework
