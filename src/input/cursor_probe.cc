#include "input/cursor_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace input {
namespace {

constexpr std::uint64_t kInconclusiveMs = 7;
constexpr std::uint64_t kStaleMs = 2001;
constexpr std::int64_t kHonouredGapPx = 4;
constexpr std::uint64_t kBurstGapMs = 2000;
constexpr std::uint32_t kBurstLines = 15;
constexpr std::uint64_t kLineIntervalMs = 500;
constexpr std::uint64_t kSummaryIntervalMs = 10000;

void bump(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

bool older_than(std::optional<std::uint64_t> then, std::uint64_t now, std::uint64_t ms) {
  return !then || now < *then || now - *then >= ms;
}

}  // namespace

std::string window_tail(const WindowDescription& window, std::string_view clip) {
  return fmt::format(
      " | SOUS le curseur: process=\"{}\" integrite={} classe=\"{}\" titre=\"{}\" | {}",
      window.image_name, window.integrity, window.class_name, window.title, clip);
}

std::string_view hang_word(WindowHang hang) {
  switch (hang) {
    case WindowHang::Hung:
      return "OUI";
    case WindowHang::Responsive:
      return "non";
    case WindowHang::NoWindow:
      return "?";
  }
  return "?";
}

void CursorProbeCheck::before_absolute_move(std::int32_t x, std::int32_t y, CursorProbe& probe,
                                            Clock& clock) {
  const std::uint64_t now = clock.uptime_ms();
  const CursorPoint cursor = probe.read_cursor_position();
  probe.note_probed_move();

  struct Line {
    CursorPoint target;
    std::int64_t gap;
    std::uint64_t elapsed;
    std::uint64_t honoured;
    std::uint64_t blocked;
  };
  std::optional<Line> line;
  std::optional<std::string> summary;
  bool freeze_wanted = false;
  {
    std::lock_guard lock(mu_);
    if (previous_ms_) {
      const std::uint64_t elapsed = now >= *previous_ms_ ? now - *previous_ms_ : 0;
      if (elapsed <= kInconclusiveMs) {
        bump(inconclusive_);
      } else if (elapsed >= kStaleMs) {
        bump(stale_);
      } else {
        const std::int64_t gap = std::max(std::llabs(std::int64_t{cursor.x} - previous_target_.x),
                                          std::llabs(std::int64_t{cursor.y} - previous_target_.y));
        if (gap <= kHonouredGapPx) {
          bump(honoured_);
        } else {
          bump(blocked_);
          bool write = true;
          if (older_than(last_report_ms_, now, kBurstGapMs)) {
            report_budget_ = kBurstLines;
            freeze_wanted = true;
          } else if (report_budget_ == 0 && now - *last_report_ms_ < kLineIntervalMs) {
            write = false;
          }
          if (write) {
            if (report_budget_ > 0) --report_budget_;
            last_report_ms_ = now;
            line = Line{previous_target_, gap, elapsed, honoured_, blocked_};
          }
        }
      }
    }
    if (older_than(last_summary_ms_, now, kSummaryIntervalMs)) {
      last_summary_ms_ = now;
      summary = fmt::format(
          "resume — injections honorees={} bloquees={} non-concluantes={} reference-perimee={}",
          honoured_, blocked_, inconclusive_, stale_);
    }
    previous_target_ = {x, y};
    previous_ms_ = now;
  }
  if (freeze_wanted) probe.start_freeze_diagnosis();
  if (line) {
    probe.append_cursor_freeze_log(
        fmt::format("INJECTION NON HONOREE — cible=({},{}) obtenue=({},{}) ecart={}px apres {}ms",
                    line->target.x, line->target.y, cursor.x, cursor.y, line->gap, line->elapsed) +
        window_tail(probe.describe_window_at(cursor), probe.describe_cursor_clip()) +
        fmt::format(" | cumul honorees={} bloquees={}", line->honoured, line->blocked));
  }
  if (summary) probe.append_cursor_freeze_log(*summary);
}

}  // namespace input
