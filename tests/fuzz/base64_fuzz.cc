// The strict base64 reader (pages, peers and files send base64), in both of its forms.
// Oracles: an accepted text is the one canonical writing of its bytes (the encoder gives it back)
// and the lenient reader of browser bodies reads the same bytes from it; any bytes, encoded, read
// back whole; a refused text says why in one of the reader's four texts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/encoding.h"
#include "fuzz_support.h"
#include "platform/base64.h"

namespace {

std::string url_safe(std::string text) {
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

bool known_fault(const std::string& text) {
  return text.starts_with("Invalid symbol ") || text.starts_with("Invalid last symbol ") ||
         text == "Invalid padding." || text == "Invalid input length.";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto standard = base64_decode_strict(bytes)) {
    fuzz::check(base64_encode(*standard) == bytes);
    fuzz::check(framework::base64_decode(bytes) == *standard);
  } else {
    fuzz::check(known_fault(standard.error().text));
  }
  if (const auto url = base64_decode_strict(bytes, Base64Form::UrlSafe)) {
    fuzz::check(url_safe(base64_encode(*url)) == bytes);
  } else {
    fuzz::check(known_fault(url.error().text));
  }

  const std::string encoded = base64_encode(bytes);
  const auto back = base64_decode_strict(encoded);
  fuzz::check(back.has_value() && *back == bytes);
  const auto back_url = base64_decode_strict(url_safe(encoded), Base64Form::UrlSafe);
  fuzz::check(back_url.has_value() && *back_url == bytes);
  return 0;
}
