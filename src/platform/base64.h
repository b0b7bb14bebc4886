// Base64 of RFC 4648. The encoder writes the standard alphabet with "=" padding. The decoder is
// the program's one strict reader of base64 that arrives from pages, peers and files: canonical
// form only (padding as the alphabet's form requires, zero leftover bits, no white space, no other
// character), so that one text never stands for two byte strings.
//
// Thread: any (pure functions).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

enum class Base64Form {
  Standard,  // "+" and "/", "=" padding to a multiple of four characters
  UrlSafe,   // "-" and "_", no padding
};

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the fault: "Invalid symbol 32, offset 3.", "Invalid last symbol 69,
// offset 2.", "Invalid padding." or "Invalid input length.".
Result<std::string> base64_decode_strict(std::string_view text,
                                         Base64Form form = Base64Form::Standard);
