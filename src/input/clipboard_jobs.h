// The clipboard's jobs, run on the worker against its backend, and the selection formats they read
// and write: text as UTF8_STRING and text/plain;charset=utf-8, file lists as text/uri-list and
// x-special/gnome-copied-files, images as image/png and image/bmp.
//
// Thread: the worker's (the format helpers are pure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/clipboard_worker.h"
#include "platform/json_codec.h"
#include "platform/result.h"

namespace input {

inline constexpr std::size_t kMaxClipFiles = 4096;
inline constexpr std::size_t kMaxClipImage = 268'435'456;

struct ClipboardProbe {
  std::uint32_t seq = 0;
  std::string kind;  // "files", "image", "text", "empty"
  std::optional<std::string> text;
};

// Selection bytes as text: cut at the first NUL, invalid UTF-8 replaced with U+FFFD.
std::string clip_text_from_bytes(std::string_view bytes);
// "file://" URIs (percent-encoded) of `paths`, one per line, CRLF-separated.
std::string clip_uri_list(const std::vector<std::string>& paths);
// The local paths of a text/uri-list or gnome-copied-files body, in order.
std::vector<std::string> clip_paths_from_uris(std::string_view body);

Result<std::optional<std::string>> read_text_job(ClipboardBackend& b, const AbandonFlag& a);
Result<void> write_text_job(ClipboardBackend& b, const std::string& text);
ClipboardProbe probe_job(ClipboardBackend& b, const AbandonFlag& a, std::uint32_t seq);
Result<std::vector<std::string>> read_files_job(ClipboardBackend& b, const AbandonFlag& a);
Result<void> write_files_job(ClipboardBackend& b, const std::vector<std::string>& paths);
Result<std::optional<std::string>> read_image_job(ClipboardBackend& b, const AbandonFlag& a);
Result<void> write_image_job(ClipboardBackend& b, std::string_view data_b64);

}  // namespace input

template <>
struct jsonio::Struct<input::ClipboardProbe> {
  static constexpr std::string_view kName = "ClipboardProbe";
  static constexpr auto kFields = std::tuple{jsonio::field("seq", &input::ClipboardProbe::seq),
                                             jsonio::field("kind", &input::ClipboardProbe::kind),
                                             jsonio::field("text", &input::ClipboardProbe::text)};
};
