// Which sound process loopback leaves out: the process tree of our web view's browser, so that
// what our pages play (such as a technician's microphone) does not travel back. Plain functions
// over a process snapshot and a listing of the sound server's playback streams.
//
// Thread: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace audio {

// One playback stream of the sound server (a sink input) as far as the exclusion needs it.
struct SinkInput {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;                   // the sink it plays on
  std::optional<std::uint32_t> process_id;  // the playing client's, when it says
  bool operator==(const SinkInput&) const = default;
};

// The first direct child of `own_pid`, in snapshot order, whose executable name is
// `browser_image` ignoring the case of ASCII letters; `own_pid` itself when there is none. Logs
// which it chose.
std::uint32_t find_webview_browser_pid(std::uint32_t own_pid, std::string_view browser_image,
                                       const std::vector<ProcessEntry>& snapshot);

// Whether a sink input is recorded: it plays on `sink` and its process (when known) lies outside
// the tree of `excluded_root`.
bool is_monitored(const SinkInput& input, std::uint32_t sink, std::uint32_t excluded_root,
                  const std::vector<ProcessEntry>& snapshot);

}  // namespace audio
