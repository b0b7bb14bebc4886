#include "capture/screen_capture.h"

#include <utility>

#include "capture/frame_scale.h"
#include "capture/software_cursor.h"
#include "platform/log.h"

namespace capture {
namespace {

constexpr std::string_view kLog = "tessaline_pro::screen::dxgi_capture";
constexpr std::string_view kTimingLog = "capture-timing";
constexpr std::string_view kDisplaysLog = "tessaline_pro::screen";
constexpr std::uint32_t kEmptyPollsBeforeFallback = 8;

double ms_between(Instant from, Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::uint32_t effective_scale(std::uint32_t scale) {
  return scale < 2 ? 1 : scale;
}

}  // namespace

ScreenCapture::ScreenCapture(ScreenSources sources, SecureFrameSlot& secure, MonotonicClock& clock,
                             CapturedArea& area)
    : sources_(sources), secure_(secure), clock_(clock), area_(area) {}

Result<void> ScreenCapture::initialise(std::uint32_t display_id) {
  std::lock_guard lock(mu_);
  return initialise_locked(display_id);
}

Result<void> ScreenCapture::initialise_locked(std::uint32_t display_id) {
  hostlog::info(kLog, "Initializing DXGI screen capture for display {}", display_id);
  auto size = sources_.desktop.open(display_id);
  if (!size) return std::unexpected(size.error());
  hostlog::info(kLog, "DXGI capture initialized: {}x{}", size->width, size->height);
  return {};
}

Result<CapturedFrame> ScreenCapture::acquire_once(FrameSize logged) {
  std::lock_guard lock(mu_);
  hostlog::debug(kLog, "Capturing frame: {}x{}", logged.width, logged.height);
  return sources_.desktop.acquire();
}

void ScreenCapture::release() {
  std::lock_guard lock(mu_);
  release_locked();
}

void ScreenCapture::release_locked() {
  hostlog::info(kLog, "Releasing DXGI capture resources");
  sources_.desktop.close();
  jpeg_.reset();
  raw_.reset();
}

void ScreenCapture::reset_for_new_display() {
  std::lock_guard lock(mu_);
  release_locked();
  fallback_latched_ = false;
  empty_polls_ = 0;
}

Result<std::vector<DisplayInfo>> ScreenCapture::list_displays() {
  hostlog::info(kDisplaysLog, "Listing displays");
  auto monitors = sources_.displays.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  return display_list(*monitors);
}

Result<std::optional<CapturedFrame>> ScreenCapture::latch_fallback(std::uint32_t display_id) {
  fallback_latched_ = true;
  auto frame = sources_.fallback.capture(display_id);
  if (!frame) return std::unexpected(frame.error());
  return std::optional<CapturedFrame>(std::move(*frame));
}

Result<std::optional<CapturedFrame>> ScreenCapture::desktop_frame(std::uint32_t display_id) {
  if (!fallback_latched_ && !sources_.desktop.is_open()) {
    if (auto opened = initialise_locked(display_id); !opened) {
      hostlog::warn(kLog, "Init DXGI échouée ({}) → bascule sur le repli GDI BitBlt",
                    opened.error().text);
      fallback_latched_ = true;
    }
  }
  if (fallback_latched_) return latch_fallback(display_id);

  hostlog::debug(kLog, "Capturing frame: {}x{}", 0, 0);
  auto frame = sources_.desktop.acquire();
  if (!frame) {
    if (frame.error().text.find("access lost") != std::string::npos) {
      // Fails this call only: the next one opens again.
      sources_.desktop.close();
      return std::unexpected(frame.error());
    }
    hostlog::warn(kLog, "Capture DXGI échouée ({}) → bascule sur le repli GDI BitBlt",
                  frame.error().text);
    return latch_fallback(display_id);
  }
  if (frame->data) {
    empty_polls_ = 0;
    return std::optional<CapturedFrame>(std::move(*frame));
  }
  // Nothing changed: with a kept frame that is no sign of a dead source.
  if (raw_) return std::optional<CapturedFrame>();
  if (empty_polls_++ + 1 >= kEmptyPollsBeforeFallback) {
    hostlog::warn(kLog, "DXGI initialisé mais aucune trame livrée → bascule sur le repli GDI BitBlt");
    return latch_fallback(display_id);
  }
  return std::optional<CapturedFrame>();
}

Result<JpegFrame> ScreenCapture::capture_jpeg_frame(std::uint32_t display_id,
                                                    std::uint8_t quality, std::uint32_t scale) {
  std::lock_guard lock(mu_);
  const Instant start = clock_.now();
  if (auto secure = secure_.fresh(start)) return encode_secure(*secure, quality, scale);

  auto fresh = desktop_frame(display_id);
  if (!fresh) return std::unexpected(fresh.error());
  if (*fresh) {
    const CapturedFrame& f = **fresh;
    area_.note({f.origin_x, f.origin_y, static_cast<int>(f.width), static_cast<int>(f.height)});
    raw_ = RawFrame{std::move(**fresh), ++generation_};
  }
  if (!raw_) return fail(std::string(kNoNewFrame));
  return encode_kept(start, quality, scale);
}

Result<JpegFrame> ScreenCapture::encode_secure(const SecureFrame& frame, std::uint8_t quality,
                                               std::uint32_t scale) {
  const std::vector<std::uint8_t>& pixels = *frame.pixels;
  // Refused before the reduction reads anything: a short payload must not become a picture.
  if (auto ok = check_pixel_buffer(pixels.size(), frame.width, frame.height); !ok) {
    return std::unexpected(ok.error());
  }
  std::optional<ScaledFrame> scaled;
  if (scale >= 2) scaled = downscale_frame(pixels, frame.width, frame.height, scale);
  auto jpeg = scaled ? encoder_.encode(scaled->pixels, scaled->width, scaled->height, quality)
                     : encoder_.encode(pixels, frame.width, frame.height, quality);
  if (!jpeg) return std::unexpected(jpeg.error());
  return JpegFrame{{jpeg->begin(), jpeg->end()}, frame.width, frame.height};
}

Result<JpegFrame> ScreenCapture::encode_kept(Instant start, std::uint8_t quality,
                                             std::uint32_t scale) {
  const CapturedFrame& frame = raw_->frame;
  const std::span<std::uint8_t> pixels = frame.data->bytes();
  if (auto ok = check_pixel_buffer(pixels.size(), frame.width, frame.height); !ok) {
    return std::unexpected(ok.error());
  }

  EncodeKey key{raw_->generation, std::nullopt, effective_scale(scale),
                clamp_jpeg_quality(quality)};
  if (auto p = sources_.pointer.position(); p && p->screen == frame.screen) {
    key.cursor = Point{p->position.x - frame.origin_x, p->position.y - frame.origin_y};
  }
  if (jpeg_ && jpeg_->key == key) return jpeg_->frame;

  // The arrow goes into the kept frame itself and comes out again before this call ends.
  std::optional<CursorPatch> patch;
  if (key.cursor) patch = draw_cursor(pixels, frame.width, frame.height, key.cursor->x,
                                      key.cursor->y);
  std::optional<ScaledFrame> scaled;
  if (key.scale >= 2) {
    scaled = downscale_frame(pixels, frame.width, frame.height, key.scale);
    if (patch) std::exchange(patch, std::nullopt)->restore(pixels);
  }
  const Instant encode_start = clock_.now();
  const double capture_ms = ms_between(start, encode_start);
  auto jpeg = scaled ? encoder_.encode(scaled->pixels, scaled->width, scaled->height, quality)
                     : encoder_.encode(pixels, frame.width, frame.height, quality);
  const double encode_ms = ms_between(encode_start, clock_.now());
  if (patch) patch->restore(pixels);
  if (!jpeg) return std::unexpected(jpeg.error());

  if (timed_encodes_++ % 30 == 0) {
    hostlog::info(kTimingLog,
                  "[capture-timing] capture_ms={:.1f} encode_ms={:.1f} jpegKB={} backend={}",
                  capture_ms, encode_ms, jpeg->size() / 1024, fallback_latched_ ? "gdi" : "dxgi");
  }
  JpegFrame out{{jpeg->begin(), jpeg->end()}, frame.width, frame.height};
  jpeg_ = KeptJpeg{out, key};
  return out;
}

}  // namespace capture
