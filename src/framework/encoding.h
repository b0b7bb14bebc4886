// Text encodings the framework's transport needs: percent-decoding of URL paths and Base64 of
// bodies exchanged with the browser (which always sends well-formed Base64).
#pragma once

#include <string>
#include <string_view>

namespace framework {

// "%2D" -> "-"; a "%" not followed by two hex digits stays as it is. Bytes, not text.
std::string percent_decode(std::string_view in);
std::string base64_encode(std::string_view bytes);
// Skips characters outside the alphabet (padding, line breaks).
std::string base64_decode(std::string_view text);

}  // namespace framework
