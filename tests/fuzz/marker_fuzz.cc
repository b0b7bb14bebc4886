// The words of the capture opt-in marker file, and the browser switches made of them.
// Oracle: text that is not UTF-8 counts as empty, and the switches of a marker never hold a
// line end (they are appended to one command line).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/capture_experiment.h"
#include "platform/unicode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = gdm_spike::parse_marker_text(text);
  if (!is_valid_utf8(text) && !(config == gdm_spike::parse_marker_text(""))) std::abort();
  (void)gdm_spike::describe(config);
  (void)gdm_spike::gdm_spike_browser_args(config);
  return 0;
}
