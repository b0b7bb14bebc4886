// Field encodings as byte strings, for building expected frames in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "supervisor_pipe/frame.h"

namespace frame_bytes {

inline std::string u32(std::uint32_t v) {
  std::string out;
  supervisor_pipe::append_u32(out, v);
  return out;
}

inline std::string u64(std::uint64_t v) {
  std::string out;
  supervisor_pipe::append_u64(out, v);
  return out;
}

inline std::string text(std::string_view s) {
  std::string out;
  supervisor_pipe::append_text(out, s);
  return out;
}

}  // namespace frame_bytes
