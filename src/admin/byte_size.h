// Sizes as the system report writes them: "512 o", "3 Ko", "20 Mo", "1.5 Go" (1 Ko = 1,024
// bytes; whole numbers below a gigabyte, one decimal from there, halves rounded away from zero).
//
// Thread: any.
#pragma once

#include <cstdint>
#include <string>

namespace admin {

std::string format_byte_size(std::uint64_t bytes);

}  // namespace admin
