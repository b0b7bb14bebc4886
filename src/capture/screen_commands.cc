#include "capture/screen_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/capture_panic_guard.h"
#include "capture/screen_service.h"
#include "command/args.h"
#include "command/reply.h"
#include "platform/log.h"

namespace capture {
namespace {

constexpr std::string_view kLog = "tessaline_pro::screen";

struct FrameRequest {
  std::uint32_t display_id = 0;
  std::uint8_t quality = 0;
  std::uint32_t scale = 0;
};

std::optional<FrameRequest> read_frame_request(framework::Invocation& inv) {
  command::Args args(inv);
  const auto display_id = args.required<std::uint32_t>("displayId");
  if (!display_id) return std::nullopt;
  const auto quality = args.required<std::uint8_t>("quality");
  if (!quality) return std::nullopt;
  const auto scale = args.required<std::uint32_t>("scale");
  if (!scale) return std::nullopt;
  return FrameRequest{*display_id, *quality, *scale};
}

// Runs `body` under the guard labelled with the command's name; a panic answers its text.
template <class Body>
void guarded(framework::Invocation& inv, Body&& body) {
  auto guard = guard_capture_panic(inv.command(), [&] { body(); });
  if (!guard && !inv.answered()) command::reply_error(inv, guard.error().text);
}

void put_u32_le(std::uint8_t* to, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void capture_frame_jpeg_bin(framework::Invocation inv) {
  const auto request = read_frame_request(inv);
  if (!request) return;
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  guarded(inv, [&] {
    auto frame = capture->capture_jpeg_frame(request->display_id, request->quality, request->scale);
    if (!frame) return command::reply_error(inv, frame.error().text);
    framework::Bytes bytes(8 + frame->jpeg.size());
    put_u32_le(bytes.data(), frame->width);
    put_u32_le(bytes.data() + 4, frame->height);
    std::copy(frame->jpeg.begin(), frame->jpeg.end(), bytes.begin() + 8);
    command::reply_bytes(inv, std::move(bytes));
  });
}

void capture_frame_jpeg(framework::Invocation inv) {
  const auto request = read_frame_request(inv);
  if (!request) return;
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  guarded(inv, [&] {
    auto frame = capture->capture_jpeg_frame(request->display_id, request->quality, request->scale);
    if (!frame) return command::reply_error(inv, frame.error().text);
    command::reply_json(
        inv, jsonio::Json{{"jpeg", frame->jpeg}, {"width", frame->width}, {"height", frame->height}});
  });
}

void capture_frame(framework::Invocation inv) {
  command::Args args(inv);
  const auto display_id = args.required<std::uint32_t>("displayId");
  if (!display_id) return;
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  guarded(inv, [&] {
    auto displays = capture->list_displays();
    if (!displays) return command::reply_error(inv, displays.error().text);
    const auto found = std::find_if(displays->begin(), displays->end(),
                                    [&](const DisplayInfo& d) { return d.id == *display_id; });
    if (found == displays->end()) return command::reply_error(inv, "Display not found");
    hostlog::debug(kLog, "Capturing frame for display {}", *display_id);
    auto frame = capture->acquire_once({found->width, found->height});
    if (!frame) return command::reply_error(inv, frame.error().text);
    jsonio::Json data = jsonio::Json::array();
    if (frame->data) {
      const auto bytes = frame->data->bytes();
      data = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    command::reply_json(inv, jsonio::Json{{"timestamp", frame->timestamp},
                                          {"width", frame->width},
                                          {"height", frame->height},
                                          {"data", std::move(data)}});
  });
}

void start_capture(framework::Invocation inv) {
  command::Args args(inv);
  const auto display_id = args.required<std::uint32_t>("displayId");
  if (!display_id) return;
  const auto fps = args.required<std::uint32_t>("fps");
  if (!fps) return;
  if (*fps == 0) {
    return command::reply_error(inv, "fps invalide : 0 (au moins 1 image par seconde)");
  }
  hostlog::info(kLog, "Starting capture at {} fps for display {}", *fps, *display_id);
  command::reply(inv, nullptr);
}

void stop_capture(framework::Invocation inv) {
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  guarded(inv, [&] {
    hostlog::info(kLog, "Stopping capture");
    capture->release();
    command::reply(inv, nullptr);
  });
}

}  // namespace capture
