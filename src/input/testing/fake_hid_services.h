// Fakes of the injection worker's other services: the desktop probe, the helper link, the HID
// audit ring and the cursor probe.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "input/cursor_probe.h"
#include "input/desktop_class.h"
#include "input/hid_audit.h"
#include "input/secure_input_router.h"

namespace input {

// Answers from a script, then a fixed class.
class FakeDesktopProbe final : public DesktopProbe {
 public:
  DesktopClass now = DesktopClass::LocalDesktop;
  std::deque<DesktopClass> next;
  DesktopClass classify_input_desktop() override {
    if (next.empty()) return now;
    const DesktopClass c = next.front();
    next.pop_front();
    return c;
  }
};

class RecordingSecureInputLink final : public SecureInputLink {
 public:
  RouteOutcome outcome = RouteOutcome::delivered();
  std::vector<SecureInputMessage> delivered;
  int closes = 0;
  int releases = 0;
  RouteOutcome deliver(const SecureInputMessage& message) override {
    delivered.push_back(message);
    return outcome;
  }
  void close() override { ++closes; }
  void release_all() override { ++releases; }
};

class RecordingHidAudit final : public HidAudit {
 public:
  bool on = true;
  std::vector<std::pair<AuditKind, std::string>> entries;
  bool switch_on() override { return on; }
  void push(AuditKind kind, std::string text) override {
    entries.emplace_back(kind, std::move(text));
  }
};

class FakeCursorProbe final : public CursorProbe {
 public:
  bool is_armed = false;
  CursorPoint cursor;
  WindowDescription window{"app", "Medium", "AppWindow", "Titre"};
  std::string clip = "clip=aucun";
  WindowHang under_cursor = WindowHang::Responsive;
  WindowHang foreground = WindowHang::NoWindow;
  std::vector<std::string> lines;
  int probed_moves = 0;
  int freeze_diagnoses = 0;

  bool armed() override { return is_armed; }
  CursorPoint read_cursor_position() override { return cursor; }
  WindowDescription describe_window_at(CursorPoint) override { return window; }
  std::string describe_cursor_clip() override { return clip; }
  void append_cursor_freeze_log(std::string_view line) override { lines.emplace_back(line); }
  WindowHang window_at_hangs(CursorPoint) override { return under_cursor; }
  WindowHang foreground_hangs() override { return foreground; }
  void note_probed_move() override { ++probed_moves; }
  void start_freeze_diagnosis() override { ++freeze_diagnoses; }
};

}  // namespace input
