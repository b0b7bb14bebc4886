#include "input/x11/xtest_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>

#include "input/virtual_keys.h"

namespace input {
namespace {

constexpr std::int32_t kWheelNotch = 120;

bool is_high_surrogate(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The slave keyboard the server made for XTest's requests (it carries the "XTEST Device"
// property); -1 when the server has none or no XInput 2.
int xtest_keyboard(Display* display) {
  const Atom marker = XInternAtom(display, "XTEST Device", True);
  if (marker == None) return -1;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    if (devices[i].use != XISlaveKeyboard) continue;
    int n = 0;
    Atom* properties = XIListProperties(display, devices[i].deviceid, &n);
    if (std::find(properties, properties + n, marker) != properties + n) {
      found = devices[i].deviceid;
    }
    XFree(properties);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return found;
}

bool repeats_keys(Display* display, int device) {
  XkbDescPtr desc = XkbAllocKeyboard();
  if (desc == nullptr) return false;
  desc->device_spec = static_cast<unsigned short>(device);
  const bool on = XkbGetControls(display, XkbControlsEnabledMask, desc) == Success &&
                  (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
  XkbFreeKeyboard(desc, 0, True);
  return on;
}

}  // namespace

Result<std::unique_ptr<XTestInjector>> XTestInjector::open(Clock& clock) {
  auto keyboard = XKeyboard::open();
  if (!keyboard) return std::unexpected(keyboard.error());
  std::unique_ptr<XTestInjector> injector(new XTestInjector(std::move(*keyboard), clock));
  injector->stop_server_repeat();
  return injector;
}

XTestInjector::~XTestInjector() {
  if (!restore_repeat_) return;
  Display* d = keyboard_->display();
  XkbChangeEnabledControls(d, static_cast<unsigned>(xtest_keyboard_), XkbRepeatKeysMask,
                           XkbRepeatKeysMask);
  XSync(d, False);
}

void XTestInjector::stop_server_repeat() {
  Display* d = keyboard_->display();
  xtest_keyboard_ = xtest_keyboard(d);
  if (xtest_keyboard_ < 0 || !repeats_keys(d, xtest_keyboard_)) return;
  XkbChangeEnabledControls(d, static_cast<unsigned>(xtest_keyboard_), XkbRepeatKeysMask, 0);
  XSync(d, False);
  restore_repeat_ = true;
}

XTestInjector::XTestInjector(std::unique_ptr<XKeyboard> keyboard, Clock& clock)
    : keyboard_(std::move(keyboard)),
      clock_(clock),
      spare_keys_(keyboard_->keymap().spare_keycodes()) {}

void XTestInjector::refresh(bool read) {
  if (!keyboard_->refresh(spare_keys_, read)) return;
  snapshot_.reset();
  // A new layout replaces the remapped keys too; a change of the keyboard's device (events
  // from XTest's own) keeps them. The keys still remapped stay in the rotation.
  const KeymapIndex& keymap = keyboard_->keymap();
  std::erase_if(remapped_, [&](const auto& entry) {
    return keymap.first_keysym(entry.second.key) != xkb_utf32_to_keysym(entry.first);
  });
  spare_keys_ = keymap.spare_keycodes();
  for (const auto& [ch, remapped] : remapped_) spare_keys_.push_back(remapped.key);
  std::ranges::sort(spare_keys_);
}

VirtualScreen XTestInjector::virtual_screen() {
  // Pointer events are sent to their pixel targets, so a size a little late does no harm: it is
  // read with the events that the key lookups' round trips bring in, without a read of its own.
  refresh(false);
  return keyboard_->screen();
}

const XkbSnapshot& XTestInjector::fresh_snapshot() {
  const std::uint64_t now = clock_.uptime_ms();
  // A layout change read here drops the snapshot too.
  refresh();
  if (!snapshot_ || now < snapshot_ms_ || now - snapshot_ms_ >= kStateReuseMs) {
    snapshot_ = keyboard_->snapshot();
    snapshot_ms_ = now;
  }
  return *snapshot_;
}

void XTestInjector::note_key_sent(std::uint8_t key, bool press) {
  if (!snapshot_) return;
  const std::uint32_t keysym = keyboard_->keymap().first_keysym(key);
  const bool lock_or_group = keysym == XK_Caps_Lock || keysym == XK_Shift_Lock ||
                             keysym == XK_Num_Lock || keysym == XK_Mode_switch ||
                             (keysym >= XK_ISO_Lock && keysym <= XK_ISO_Last_Group_Lock);
  if (lock_or_group) {
    snapshot_.reset();
    return;
  }
  std::uint8_t& bits = snapshot_->keys_down[key / 8];
  const auto bit = static_cast<std::uint8_t>(1u << (key % 8));
  bits = press ? (bits | bit) : (bits & ~bit);
}

std::optional<LayoutKey> XTestInjector::find_character(char32_t ch) {
  const std::uint32_t group = fresh_snapshot().group;
  return keyboard_->keymap().find_character(ch, group);
}

KeyboardState XTestInjector::keyboard_state() {
  const XkbSnapshot& now = fresh_snapshot();
  const KeymapIndex& keymap = keyboard_->keymap();
  const auto held = [&](std::uint16_t vk) -> std::uint8_t {
    for (const std::uint8_t key : keymap.keycodes_for_vk(vk, now.group)) {
      if (now.key_down(key)) return key;
    }
    return 0;
  };
  return {now.caps_lock, held(vk::kShift), held(vk::kControl), held(vk::kMenu)};
}

std::uint8_t XTestInjector::keycode_for_vk(std::uint16_t vk) {
  const std::uint32_t group = fresh_snapshot().group;
  return keyboard_->keymap().keycode_for_vk(vk, group);
}

std::uint8_t XTestInjector::level3_keycode() {
  return keyboard_->keymap().level3_keycode();
}

void XTestInjector::wheel(std::int32_t& rest, std::int32_t delta, unsigned positive,
                          unsigned negative) {
  const std::int64_t total = std::int64_t{rest} + delta;
  const std::int64_t clicks = total / kWheelNotch;
  // Only the part below a notch waits for the next event; what one event asks past the cap is
  // dropped, so no delta a peer sends costs more than kMaxWheelClicks round trips.
  rest = static_cast<std::int32_t>(total - clicks * kWheelNotch);
  const std::int64_t sent = std::min<std::int64_t>(std::llabs(clicks), kMaxWheelClicks);
  const unsigned button = clicks > 0 ? positive : negative;
  for (std::int64_t i = 0; i < sent; ++i) {
    if (i > 0 && clock_.uptime_ms() >= injection_deadline_ms_) break;
    XTestFakeButtonEvent(keyboard_->display(), button, True, CurrentTime);
    XTestFakeButtonEvent(keyboard_->display(), button, False, CurrentTime);
  }
}

bool XTestInjector::send_mouse(const MouseInput& in) {
  Display* d = keyboard_->display();
  if (in.flags & mouse_flag::kMove) {
    if (in.flags & mouse_flag::kAbsolute) {
      XTestFakeMotionEvent(d, DefaultScreen(d), in.target_x, in.target_y, CurrentTime);
    } else {
      XTestFakeRelativeMotionEvent(d, in.dx, in.dy, CurrentTime);
    }
  }
  struct ButtonFlag {
    std::uint32_t flag;
    unsigned button;
    bool press;
  };
  static constexpr ButtonFlag kButtons[] = {
      {mouse_flag::kLeftDown, 1, true},   {mouse_flag::kLeftUp, 1, false},
      {mouse_flag::kRightDown, 3, true},  {mouse_flag::kRightUp, 3, false},
      {mouse_flag::kMiddleDown, 2, true}, {mouse_flag::kMiddleUp, 2, false},
  };
  for (const ButtonFlag& b : kButtons) {
    if (in.flags & b.flag) XTestFakeButtonEvent(d, b.button, b.press ? True : False, CurrentTime);
  }
  const auto delta = static_cast<std::int32_t>(in.data);
  if (in.flags & mouse_flag::kWheel) wheel(wheel_rest_, delta, 4, 5);
  if (in.flags & mouse_flag::kHWheel) wheel(hwheel_rest_, delta, 7, 6);
  return true;
}

std::uint8_t XTestInjector::spare_key_for(char32_t ch) {
  if (const auto it = remapped_.find(ch); it != remapped_.end()) {
    it->second.last_use_ms = clock_.uptime_ms();
    return it->second.key;
  }
  if (spare_keys_.empty()) return 0;
  const std::uint8_t key = spare_keys_[next_spare_++ % spare_keys_.size()];
  const auto previous =
      std::ranges::find_if(remapped_, [key](const auto& entry) { return entry.second.key == key; });
  if (previous != remapped_.end()) {
    const std::uint64_t since = clock_.uptime_ms() - previous->second.last_use_ms;
    if (since < kSpareReuseMs) {
      XSync(keyboard_->display(), False);
      clock_.sleep_for(std::chrono::milliseconds(kSpareReuseMs - since));
    }
    remapped_.erase(previous);
  }
  // The same symbol on both levels, so that a held Shift does not change it.
  KeySym syms[2];
  syms[0] = syms[1] = xkb_utf32_to_keysym(ch);
  XChangeKeyboardMapping(keyboard_->display(), key, 2, syms, 1);
  remapped_[ch] = {key, clock_.uptime_ms()};
  return key;
}

bool XTestInjector::send_unicode(const KeyInput& in) {
  const bool up = (in.flags & key_flag::kKeyUp) != 0;
  if (is_high_surrogate(in.scan)) {
    if (!up) high_surrogate_ = in.scan;
    return true;
  }
  if (up) {
    if (unicode_key_down_ == 0) return false;
    XTestFakeKeyEvent(keyboard_->display(), unicode_key_down_, False, CurrentTime);
    unicode_key_down_ = 0;
    return true;
  }
  char32_t ch = in.scan;
  if (is_low_surrogate(in.scan)) {
    if (!high_surrogate_) return false;
    ch = 0x10000 + ((char32_t{*high_surrogate_} - 0xD800) << 10) + (in.scan - 0xDC00);
  }
  high_surrogate_.reset();
  const std::uint8_t key = spare_key_for(ch);
  if (key == 0) return false;
  XTestFakeKeyEvent(keyboard_->display(), key, True, CurrentTime);
  unicode_key_down_ = key;
  return true;
}

bool XTestInjector::send_key(const KeyInput& in) {
  if (in.flags & key_flag::kUnicode) return send_unicode(in);
  const std::uint16_t key = in.scan != 0 ? in.scan : keycode_for_vk(in.vk);
  if (key == 0 || key > 255) return false;
  const bool press = (in.flags & key_flag::kKeyUp) == 0;
  XTestFakeKeyEvent(keyboard_->display(), key, press ? True : False, CurrentTime);
  note_key_sent(static_cast<std::uint8_t>(key), press);
  return true;
}

std::size_t XTestInjector::send(std::span<const InputRecord> records) {
  injection_deadline_ms_ = clock_.uptime_ms() + kInjectionLimitMs;
  std::size_t accepted = 0;
  for (const InputRecord& record : records) {
    const bool ok = std::visit(
        [this](const auto& in) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(in)>, MouseInput>) {
            return send_mouse(in);
          } else {
            return send_key(in);
          }
        },
        record);
    if (!ok) break;
    ++accepted;
  }
  return accepted;
}

void XTestInjector::flush() {
  XFlush(keyboard_->display());
}

void XTestInjector::settle() {
  refresh();
  if (remapped_.empty()) return;
  Display* d = keyboard_->display();
  KeySym none[1] = {NoSymbol};
  for (const auto& [ch, remapped] : remapped_) XChangeKeyboardMapping(d, remapped.key, 1, none, 1);
  XSync(d, False);
  remapped_.clear();
  snapshot_.reset();
}

}  // namespace input
