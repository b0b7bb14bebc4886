// The secure-desktop helper's side of its link: the 8-byte replies it sends, read one after
// another over an in-memory pipe that hands out a few bytes per read, and the text of a typed
// event as the link writes it into its frame.
// Oracles: the replies accepted are exactly the leading "TLIO" + status 0 groups, and nothing is
// read past the first refused one; the event's JSON is written only for UTF-8 text, and reading it
// back gives the same text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "input/secure_input_link.h"
#include "platform/strict_json.h"
#include "platform/utf8.h"
#include "supervisor_pipe/testing/fake_pipe.h"

namespace {

constexpr std::string_view kAccepted{"TLIO\0\0\0\0", 8};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto state = std::make_shared<supervisor_pipe::FakePipeStream::State>();
  state->chunk = in.ConsumeIntegralInRange<std::size_t>(1, 9);
  const std::string text = in.ConsumeRandomLengthString();
  state->reply = in.ConsumeRemainingBytesAsString();
  const std::string& bytes = state->reply;

  std::size_t expected = 0;
  while (bytes.size() >= 8 * (expected + 1) && bytes.compare(8 * expected, 8, kAccepted) == 0) {
    ++expected;
  }
  supervisor_pipe::FakePipeStream pipe(state);
  std::size_t accepted = 0;
  while (input::read_secure_input_reply(pipe)) ++accepted;
  check(accepted == expected);
  check(state->consumed == std::min(bytes.size(), 8 * (expected + 1)));

  const input::SecureInputMessage typed = input::KeyboardEvent{input::Text{text}};
  const auto json = input::secure_input_json(typed);
  check(json.has_value() == (to_valid_utf8(text) == text));
  if (json) {
    const auto back = parse_json_strict(*json);
    check(back.has_value() && back->size() == 1 && back->contains("Key"));
    check((*back)["Key"]["Text"]["text"] == text);
  }
  return 0;
}
