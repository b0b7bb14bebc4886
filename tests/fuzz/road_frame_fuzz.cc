// The frames a page sends over its call connection: the first byte says whether the frame came as
// text (a JSON body) or as binary (raw-byte arguments), the rest is the frame. It is read as the
// connection reads it: its head, then its body as every page call's body is read.
// Oracle: the head read by hand; every frame with an id is answered (a call or an error), and a
// call's body is the rest of the frame after its head's line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/call_codec.h"
#include "framework/chromium/call_road.h"
#include "fuzz_support.h"

namespace {

using fuzz::check;

std::optional<std::uint64_t> id_by_hand(std::string_view frame) {
  const std::string_view head = frame.substr(0, frame.find('\n'));
  const std::string_view digits = head.substr(0, head.find(' '));
  if (digits.empty()) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) != 0;
  const std::string_view frame(reinterpret_cast<const char*>(data) + 1, size - 1);
  const framework::RoadFrame read = framework::read_road_frame(frame);

  const auto id = id_by_hand(frame);
  check(read.id == id);
  if (!id) return 0;  // nobody to answer: the connection ends
  const auto line_end = frame.find('\n');
  const bool head_whole = line_end != std::string_view::npos &&
                          frame.substr(0, line_end).find(' ') != std::string_view::npos;
  check(read.error.has_value() != head_whole);
  if (read.error) {
    check(!read.error->empty());
    return 0;
  }
  check(read.body.data() == frame.data() + line_end + 1 &&
        read.body.size() == frame.size() - line_end - 1);

  framework::Body body;
  const auto refused = framework::read_call_body(read.command, read.body, raw, body);
  if (refused) {
    check(!refused->empty());
  } else if (raw) {
    const auto& bytes = std::get<framework::Bytes>(body);
    check(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == read.body);
  } else {
    (void)std::get<framework::Json>(body).dump(-1, ' ', false,
                                               framework::Json::error_handler_t::replace);
  }
  return 0;
}
