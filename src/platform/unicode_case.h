// Lower-casing by the Unicode rules (ICU, root locale), for comparisons and filters that must
// treat "É" and "é" alike.
//
// Thread: any.
#pragma once

#include <string>
#include <string_view>

// Invalid UTF-8 sequences become U+FFFD.
std::string unicode_lower(std::string_view text);
