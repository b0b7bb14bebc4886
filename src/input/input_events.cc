#include "input/input_events.h"

#include "platform/utf8.h"

jsonio::Read<input::Character> jsonio::Codec<input::Character>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expecting()));
  // The JSON reader only hands over valid UTF-8, so the lossy decoder changes nothing here.
  const std::u32string decoded = decode_utf8_lossy(v.get_ref<const std::string&>());
  if (decoded.size() != 1) return std::unexpected(invalid_value(v, expecting()));
  return input::Character{decoded.front()};
}

jsonio::Json jsonio::Codec<input::Character>::write(const input::Character& c) {
  return Json(encode_utf8(std::u32string_view(&c.value, 1)));
}
