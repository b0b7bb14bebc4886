// Benchmark of remote input: 1,000 mixed events (absolute moves, clicks, wheel notches, keys and
// characters of the layout, Shift included) through the input commands and the "hid-injection"
// worker into an Xvfb server of its own, beside a bare XTest loop of the same X events; then
// characters the layout lacks (typed on remapped spare keys) the same two ways. Both ways end when
// the server has processed everything. Run with Xvfb installed:
//
//   build/dev/tests/bench/tlp_input_benchmark
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "input/hid_commands.h"
#include "input/hid_runtime.h"
#include "input/hid_worker.h"
#include "input/keymap_index.h"
#include "input/x11/x11_input_platform.h"
#include "input/x11/x_keyboard.h"
#include "platform/process_runner.h"
#include "shell/shell_app.h"
#include "support/xvfb_server.h"

// After the program's headers: Xlib's macros (KeyPress, ...) would clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

namespace {

using Clock = std::chrono::steady_clock;
using framework::Json;

constexpr int kRounds = 9;
constexpr int kMixedEvents = 1000;
constexpr int kSpareEvents = 200;
constexpr int kVkReturn = 0x0D;
constexpr int kVkShift = 0x10;

// The application whose managed input service the commands reach, as in the program.
framework::AppHandle* g_app = nullptr;

struct Call {
  void (*handler)(framework::Invocation);
  Json body;
};

Json event_body(Json event) {
  return Json{{"event", std::move(event)}};
}

// Ten events a block: five moves, a click, a wheel notch, Return down and up, "a" and "@".
std::vector<Call> mixed_calls() {
  std::vector<Call> out;
  for (int i = 0; out.size() < kMixedEvents; ++i) {
    const auto move = [&](int k) {
      return Call{
          &input::send_mouse_input,
          event_body({{"MoveAbsolute",
                       {{"x", (i * 37 + k * 101) % 1200}, {"y", (i * 53 + k * 7) % 760}}}})};
    };
    out.push_back(move(0));
    out.push_back({&input::send_mouse_input, event_body({{"Click", {{"button", "Left"}}}})});
    out.push_back(move(1));
    out.push_back(
        {&input::send_mouse_input, event_body({{"Wheel", {{"delta", i % 2 ? 120 : -120}}}})});
    out.push_back(move(2));
    out.push_back(
        {&input::send_keyboard_input, event_body({{"KeyDown", {{"key_code", kVkReturn}}}})});
    out.push_back(
        {&input::send_keyboard_input, event_body({{"KeyUp", {{"key_code", kVkReturn}}}})});
    out.push_back(move(3));
    out.push_back({&input::inject_text, Json{{"text", "a"}}});
    out.push_back({&input::inject_text, Json{{"text", "@"}}});
  }
  return out;
}

const std::u32string kRare = U"éèàçù€ßøåñ";

std::vector<Call> spare_calls() {
  std::vector<Call> out;
  for (int i = 0; i < kSpareEvents; ++i) {
    const char32_t ch = kRare[i % kRare.size()];
    char utf8[8] = {};
    xkb_keysym_to_utf8(xkb_utf32_to_keysym(ch), utf8, sizeof utf8);
    out.push_back({&input::inject_text, Json{{"text", utf8}}});
  }
  return out;
}

// Waits for the pointer's motion to (x, y) (the root's motion events are selected): the server
// has processed everything sent before it.
void wait_for_pointer(Display* d, int x, int y) {
  for (XEvent event;;) {
    XNextEvent(d, &event);
    if (event.type == MotionNotify && event.xmotion.x_root == x && event.xmotion.y_root == y)
      return;
  }
}

double through_commands(const std::vector<Call>& calls, Display* probe, int round) {
  const int end_x = 3 + round, end_y = 5 + round;
  const auto start = Clock::now();
  for (const Call& call : calls) {
    call.handler(
        framework::Invocation("bench", call.body, "main", g_app, [](framework::Answer) {}));
  }
  input::send_mouse_input(
      framework::Invocation("bench", event_body({{"MoveAbsolute", {{"x", end_x}, {"y", end_y}}}}),
                            "main", g_app, [](framework::Answer) {}));
  wait_for_pointer(probe, end_x, end_y);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Keys {
  unsigned a, at, shift, ret;
};

double bare_mixed(Display* d, const Keys& k) {
  const auto start = Clock::now();
  const auto press = [&](unsigned key) {
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
  };
  const auto button = [&](unsigned b) {
    XTestFakeButtonEvent(d, b, True, 0);
    XTestFakeButtonEvent(d, b, False, 0);
  };
  for (int i = 0; i * 10 < kMixedEvents; ++i) {
    const auto move = [&](int j) {
      XTestFakeMotionEvent(d, DefaultScreen(d), (i * 37 + j * 101) % 1200, (i * 53 + j * 7) % 760,
                           0);
    };
    move(0);
    button(1);
    move(1);
    button(i % 2 ? 4 : 5);
    move(2);
    XTestFakeKeyEvent(d, k.ret, True, 0);
    XTestFakeKeyEvent(d, k.ret, False, 0);
    move(3);
    press(k.a);
    XTestFakeKeyEvent(d, k.shift, True, 0);
    press(k.at);
    XTestFakeKeyEvent(d, k.shift, False, 0);
  }
  XSync(d, False);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  XSync(d, True);  // drops the root's motion events
  return seconds;
}

double bare_spare(Display* d, const std::vector<std::uint8_t>& spare) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kRare.size(); ++i) {
    KeySym syms[2];
    syms[0] = syms[1] = xkb_utf32_to_keysym(kRare[i]);
    XChangeKeyboardMapping(d, spare[i], 2, syms, 1);
  }
  for (int i = 0; i < kSpareEvents; ++i) {
    XTestFakeKeyEvent(d, spare[i % kRare.size()], True, 0);
    XTestFakeKeyEvent(d, spare[i % kRare.size()], False, 0);
  }
  XSync(d, False);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  XSync(d, True);
  KeySym none[1] = {NoSymbol};
  for (std::size_t i = 0; i < kRare.size(); ++i) XChangeKeyboardMapping(d, spare[i], 1, none, 1);
  XSync(d, False);
  return seconds;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

void report(const char* what, int events, const std::vector<double>& ours,
            const std::vector<double>& bare) {
  const double o = median(ours), b = median(bare);
  std::printf("%s: %d events, median of %d rounds\n", what, events, kRounds);
  std::printf("  commands + worker: %8.2f ms  %9.0f events/s\n", o * 1e3, events / o);
  std::printf("  bare XTest loop:   %8.2f ms  %9.0f events/s\n", b * 1e3, events / b);
  std::printf("  ratio: %.2fx\n", o / b);
}

}  // namespace

int main() {
  auto server = std::make_unique<XvfbServer>(
      XvfbServer::Options{.screens = {"1280x800x24"}, .extra_args = {}});
  ::setenv("DISPLAY", server->display().c_str(), 1);
  if (auto r = run_program({"setxkbmap", "us"}); !r || r->exit_code != 0) {
    std::fputs("setxkbmap failed\n", stderr);
    return 1;
  }
  ::setenv("TLP_TEST_INPUT_DESKTOP", "Default", 1);
  shell::ShellApp app;
  framework::AppHandle handle = app.handle();
  handle.manage(input::InputService(input::x11_input_platform(), nullptr, app.grant(),
                                    *handle.state<audit::AuditState>()));
  g_app = &handle;
  Display* d = XOpenDisplay(nullptr);
  auto keyboard = input::XKeyboard::open();
  if (d == nullptr || !keyboard) {
    std::fputs("no X display\n", stderr);
    return 1;
  }
  XSelectInput(d, DefaultRootWindow(d), PointerMotionMask);
  const input::KeymapIndex& keymap = (*keyboard)->keymap();
  const Keys keys{keymap.find_character(U'a', 0)->keycode, keymap.find_character(U'@', 0)->keycode,
                  keymap.keycode_for_vk(kVkShift, 0), keymap.keycode_for_vk(kVkReturn, 0)};
  const std::vector<std::uint8_t> spare = keymap.spare_keycodes();

  // Starts the worker and opens its connection before anything is timed.
  (void)through_commands({}, d, -2);

  const auto mixed = mixed_calls();
  const auto rare = spare_calls();
  std::vector<double> ours, bare, ours_spare, bare_spare_times;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(through_commands(mixed, d, round));
    bare.push_back(bare_mixed(d, keys));
    // The worker puts its spare keys back once idle for a second: each round remaps them anew,
    // as the bare loop does.
    std::this_thread::sleep_for(input::kSettleAfter + std::chrono::milliseconds(200));
    ours_spare.push_back(through_commands(rare, d, round + kRounds));
    bare_spare_times.push_back(bare_spare(d, spare));
  }
  report("mixed events", kMixedEvents, ours, bare);
  report("characters on spare keys", kSpareEvents, ours_spare, bare_spare_times);
  std::fflush(stdout);
  // The worker keeps its connection to the server until the process ends: end both at once.
  server.reset();
  std::_Exit(0);
}
