// The capture core: single JPEG frames of the chosen display on demand (the pages pull them; there
// is no capture loop). In order of preference a frame comes from a fresh secure-desktop frame of
// the supervisor, from the preferred desktop source, or from the fallback, which is latched after
// a failure of the preferred source or eight acquisitions in a row that brought nothing while no
// frame is kept. The arrow cursor is drawn into desktop frames, frames can be reduced by a whole
// factor, and the last desktop frame and its JPEG are kept so that a call that finds nothing new
// still answers with an image (the kept JPEG itself when the pointer has not moved: it is what a
// new encode would give).
//
// Thread: any; the pages' commands call it on the asynchronous runtime's workers. One lock
// serialises the calls.
// Ownership: borrows its sources, the slot, the clock and the captured area, which outlive it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/captured_area.h"
#include "capture/jpeg_encoder.h"
#include "capture/monotonic_clock.h"
#include "capture/screen_sources.h"
#include "capture/secure_frame_slot.h"

namespace capture {

inline constexpr std::string_view kNoNewFrame = "no_new_frame";

class ScreenCapture {
 public:
  // `area` is told the rectangle of each new desktop frame.
  ScreenCapture(ScreenSources sources, SecureFrameSlot& secure, MonotonicClock& clock,
                CapturedArea& area);

  // One JPEG of the display, reduced by `scale` when it is 2 or more, with the source's size.
  // "no_new_frame" when there is nothing to show yet.
  Result<JpegFrame> capture_jpeg_frame(std::uint32_t display_id, std::uint8_t quality,
                                       std::uint32_t scale);

  // Opens the preferred source for the display (init_capture, select_display).
  Result<void> initialise(std::uint32_t display_id);
  // One acquisition of what is open, without opening anything, drawing the cursor or touching
  // the kept frames (capture_frame); `logged` is the size its log line names.
  Result<CapturedFrame> acquire_once(FrameSize logged);
  // Closes the preferred source and forgets the kept frames; the latch stays.
  void release();
  // For a newly selected display: release, unlatch the fallback, restart the empty-poll count.
  void reset_for_new_display();

  // The monitor list the pages see.
  Result<std::vector<DisplayInfo>> list_displays();
  std::optional<PointerPosition> pointer() { return sources_.pointer.position(); }
  bool secure_frame_fresh() { return secure_.fresh(clock_.now()).has_value(); }

 private:
  struct RawFrame {
    CapturedFrame frame;
    std::uint64_t generation = 0;
  };
  // What an encode of the kept frame depends on.
  struct EncodeKey {
    std::uint64_t generation = 0;
    std::optional<Point> cursor;
    std::uint32_t scale = 1;
    int quality = 0;
    bool operator==(const EncodeKey&) const = default;
  };
  struct KeptJpeg {
    JpegFrame frame;
    EncodeKey key;
  };

  Result<void> initialise_locked(std::uint32_t display_id);
  void release_locked();
  // A new desktop frame, nothing new (an empty optional), or the error to answer.
  Result<std::optional<CapturedFrame>> desktop_frame(std::uint32_t display_id);
  Result<std::optional<CapturedFrame>> latch_fallback(std::uint32_t display_id);
  Result<JpegFrame> encode_secure(const SecureFrame& frame, std::uint8_t quality,
                                  std::uint32_t scale);
  Result<JpegFrame> encode_kept(Instant start, std::uint8_t quality, std::uint32_t scale);

  ScreenSources sources_;
  SecureFrameSlot& secure_;
  MonotonicClock& clock_;
  CapturedArea& area_;

  std::mutex mu_;
  JpegEncoder encoder_;
  bool fallback_latched_ = false;
  std::uint32_t empty_polls_ = 0;
  std::uint32_t timed_encodes_ = 0;
  std::uint64_t generation_ = 0;
  std::optional<RawFrame> raw_;  // the last desktop frame, without the cursor
  std::optional<KeptJpeg> jpeg_;
};

}  // namespace capture
