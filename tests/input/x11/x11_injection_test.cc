// Injection into a real X server: a private Xvfb, the XTest injector, and a recording X client
// that reports what it receives.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "input/local_injector.h"
#include "input/testing/fake_hid_services.h"
#include "input/x11/x_key_state.h"
#include "input/x11/xtest_injector.h"
#include "platform/process_runner.h"
#include "platform/utf8.h"
#include "support/input_recorder.h"
#include "support/scoped_env.h"
#include "support/x_keyboards.h"
#include "support/xvfb_server.h"

namespace input {
namespace {

using nlohmann::json;

bool is(const json& e, std::string_view event) {
  return e.value("event", "") == event;
}

class X11InjectionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique<XvfbServer>(
        XvfbServer::Options{.screens = {"1280x800x24"}, .extra_args = {}});
    env_.set("DISPLAY", server_->display().c_str());
    set_layout("us");
    auto injector = XTestInjector::open(clock_);
    ASSERT_TRUE(injector) << injector.error().text;
    backend_ = std::move(*injector);
    local_ = std::make_unique<LocalInjector>(*backend_, desktop_, state_);
    recorder_ = std::make_unique<InputRecorder>();
  }

  static void set_layout(const std::string& layout) {
    auto r = run_program({"setxkbmap", layout});
    ASSERT_TRUE(r && r->exit_code == 0) << "setxkbmap " << layout;
  }
  // Each event is handed on at once, as the worker does when no other command waits.
  void inject(const MouseEvent& e) {
    ASSERT_TRUE(local_->inject_mouse_event(e));
    local_->flush();
  }
  void inject(const KeyboardEvent& e) {
    ASSERT_TRUE(local_->inject_key_and_track(e));
    local_->flush();
  }
  std::vector<json> pointer_events(std::size_t n) {
    return recorder_->collect(n, [](const json& e) { return is(e, "motion") || is(e, "button"); });
  }
  std::vector<json> key_events(std::size_t n) {
    return recorder_->collect(n, [](const json& e) { return is(e, "key"); });
  }

  // The recorder is an X client like any other and, run sanitized on a loaded machine, can read
  // its events well behind the server. A spare key is remapped for its next character only after
  // the reuse pause, so the pause here outlasts that lag; the pause itself is the injector's.
  class PatientClock final : public Clock {
   public:
    std::uint64_t now_ms() override { return clock_.now_ms(); }
    // Each reading moves on by `step_ms` more: an X server that takes that long per request.
    std::uint64_t uptime_ms() override { return clock_.uptime_ms() + (skew_ms_ += step_ms); }
    void sleep_for(std::chrono::milliseconds d) override { clock_.sleep_for(d * 5); }
    std::uint64_t step_ms = 0;

   private:
    SystemClock clock_;
    std::uint64_t skew_ms_ = 0;
  };

  // The wheel presses per button that arrive before the left click that closes a test's events.
  std::map<int, int> wheel_presses_before_click() {
    std::map<int, int> presses;
    for (;;) {
      const json e = recorder_->next();
      if (e.is_null()) {
        ADD_FAILURE() << "the closing click never came";
        return presses;
      }
      if (!is(e, "button") || e["press"] != true) continue;
      if (e["button"] == 1) return presses;
      ++presses[e["button"].get<int>()];
    }
  }

  std::unique_ptr<XvfbServer> server_;
  ScopedEnv env_;
  PatientClock clock_;
  std::unique_ptr<XTestInjector> backend_;
  FakeDesktopProbe desktop_;
  InjectorState state_;
  std::unique_ptr<LocalInjector> local_;
  std::unique_ptr<InputRecorder> recorder_;
};

json motion(int x, int y) {
  return {{"event", "motion"}, {"x", x}, {"y", y}};
}
json button(bool press, int b, int x, int y) {
  return {{"event", "button"}, {"press", press}, {"button", b}, {"x", x}, {"y", y}};
}

TEST_F(X11InjectionTest, PointerMovesClicksAndWheel) {
  inject(MoveAbsolute{100, 200});
  inject(Move{5, -10});
  inject(Click{MouseButton::Left});
  inject(DoubleClick{MouseButton::Right});
  inject(ButtonDown{MouseButton::Middle});
  inject(ButtonUp{MouseButton::Middle});
  EXPECT_EQ(
      pointer_events(12),
      (std::vector<json>{
          motion(100, 200), motion(105, 190), button(true, 1, 105, 190), button(false, 1, 105, 190),
          button(true, 3, 105, 190), button(false, 3, 105, 190), button(true, 3, 105, 190),
          button(false, 3, 105, 190), button(true, 2, 105, 190), button(false, 2, 105, 190)}));
  // A click per 120 units, the rest kept: −120, then 60 + 60, then 120 sideways and −240.
  inject(Wheel{-120});
  inject(Wheel{60});
  inject(Wheel{60});
  inject(HWheel{120});
  inject(HWheel{-240});
  std::vector<int> buttons;
  for (const auto& e : pointer_events(10)) {
    if (e["press"] == true) buttons.push_back(e["button"]);
  }
  EXPECT_EQ(buttons, (std::vector<int>{5, 4, 7, 6, 6}));
}

// What one wheel event may cost is bounded by clicks, and one injection by time: counted in
// events the server delivers, so the bound holds however fast the machine is.
TEST_F(X11InjectionTest, ExtremeWheelDeltasAreBounded) {
  constexpr int kMax = static_cast<int>(XTestInjector::kMaxWheelClicks);
  inject(Wheel{std::numeric_limits<std::int32_t>::max()});
  inject(Wheel{std::numeric_limits<std::int32_t>::min()});
  inject(HWheel{std::numeric_limits<std::int32_t>::min()});
  inject(Click{MouseButton::Left});
  EXPECT_EQ(wheel_presses_before_click(), (std::map<int, int>{{4, kMax}, {5, kMax}, {6, kMax}}));

  // A server slow enough that the injection's time runs out after a few clicks.
  clock_.step_ms = 100;
  inject(Wheel{-120 * kMax});
  inject(Click{MouseButton::Left});
  const auto slow = wheel_presses_before_click();
  ASSERT_TRUE(slow.contains(5));
  EXPECT_LT(slow.at(5), kMax);
}

TEST_F(X11InjectionTest, KeysAndTheirStateFollowInjection) {
  auto reader = XKeyState::open();
  ASSERT_TRUE(reader) << reader.error().text;
  inject(KeyDown{0x10});
  const auto down = key_events(1);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0]["keysym"], 0xffe1);  // Shift_L
  EXPECT_TRUE((*reader)->is_key_down(0x10));
  EXPECT_TRUE((*reader)->is_key_down(0xA0));
  EXPECT_FALSE((*reader)->is_key_down(0xA1));
  EXPECT_EQ(state_.pressed_keys(), std::vector<std::uint16_t>{0x10});
  inject(KeyPress{0x41});
  inject(KeyUp{0x10});
  const auto rest = key_events(3);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0]["text"], "A");  // Shift still held
  EXPECT_EQ(rest[2]["keysym"], 0xffe1);
  EXPECT_FALSE((*reader)->is_key_down(0x10));
  EXPECT_TRUE(state_.pressed_keys().empty());

  inject(ButtonDown{MouseButton::Left});
  (void)pointer_events(1);
  EXPECT_TRUE((*reader)->is_key_down(0x01));
  EXPECT_FALSE((*reader)->is_key_down(0x02));
  inject(ButtonUp{MouseButton::Left});
  (void)pointer_events(1);
  EXPECT_FALSE((*reader)->is_key_down(0x01));

  // A virtual key without a key in the keymap.
  auto missing = local_->inject_key_event(KeyDown{0xFF});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "SendInput failed for key down, returned 0");
}

// A key whose key up reaches the server later than its repeat delay (660 ms) was pressed once: the
// technician's end repeats held keys itself. The person's keyboard keeps its repeat, and XTest's
// gets its own back when the injector closes.
TEST_F(X11InjectionTest, AKeyHeldPastTheRepeatDelayIsPressedOnce) {
  EXPECT_EQ(keyboards_repeating(),
            (std::map<std::string, bool>{{"Virtual core XTEST keyboard", false},
                                         {"Xvfb keyboard", true}}));
  inject(KeyDown{0x41});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  inject(KeyUp{0x41});
  inject(KeyPress{0x42});
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& e : key_events(4))
    keys.emplace_back(e.value("text", ""), e.value("press", false));
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{
                      {"a", true}, {"a", false}, {"b", true}, {"b", false}}));

  local_.reset();
  backend_.reset();
  EXPECT_EQ(keyboards_repeating(),
            (std::map<std::string, bool>{{"Virtual core XTEST keyboard", true},
                                         {"Xvfb keyboard", true}}));
}

TEST_F(X11InjectionTest, TextArrivesAsSentInUsAndFrenchLayouts) {
  const std::string kText = "a@€é😀";
  const auto spare_before = XKeyboard::open().value()->keymap().spare_keycodes();
  for (const char* layout : {"us", "fr"}) {
    SCOPED_TRACE(layout);
    set_layout(layout);
    inject(Text{kText});
    const auto keys = recorder_->collect(5, [](const json& e) {
      return is(e, "key") && e["press"] == true && !e["text"].get<std::string>().empty();
    });
    std::string typed;
    for (const auto& k : keys) {
      typed += k["text"].get<std::string>();
      // No character arrives with Control, AltGr characters included.
      EXPECT_EQ(k["state"].get<unsigned>() & 0x4, 0u) << k.dump();
    }
    EXPECT_EQ(typed, kText);
  }
  backend_->settle();
  set_layout("us");
  EXPECT_EQ(XKeyboard::open().value()->keymap().spare_keycodes(), spare_before);
}

TEST_F(X11InjectionTest, MoreRareCharactersThanSpareKeysArriveAsSent) {
  const std::size_t spare = XKeyboard::open().value()->keymap().spare_keycodes().size();
  ASSERT_GT(spare, 0u);
  std::u32string text;
  for (std::size_t i = 0; i < spare + 5; ++i) text += static_cast<char32_t>(U'\u4E00' + i);
  inject(Text{encode_utf8(text)});
  EXPECT_EQ(recorder_->typed(text.size()), encode_utf8(text));
  backend_->settle();
  const auto spare_after = XKeyboard::open().value()->keymap().spare_keycodes();
  EXPECT_EQ(spare_after.size(), spare);
}

}  // namespace
}  // namespace input
