// The arguments of the helped screen's overlays as a page sends them: set_annotations,
// set_watermark and set_black_screen through their rows of the command table, with a body of any
// bytes read as the bridge reads it; then the stored strokes and label painted as the overlays
// paint them, on an offscreen surface. The harness has no X display, so a window the commands
// would build is refused and nothing reaches a screen.
// Oracles: every call is answered; past the argument reader, a command fails only for want of a
// display, and then exactly when it needed a window; a stored label is trimmed and taken from the
// identity; each stroke's colour matches a second reading of its "#rgb"/"#rrggbb" text.
#include <cairo.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/annotations.h"
#include "capture/overlay_states.h"
#include "capture/watermark_overlay.h"
#include "bridge_body.h"
#include "fuzz_support.h"
#include "platform/unicode_text.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"

namespace {

constexpr std::string_view kCommands[] = {"set_annotations", "set_watermark", "set_black_screen"};
constexpr std::string_view kNoDisplay = "XOpenDisplay a échoué";
// The drawing area: a display's rectangle, one beside the origin, and one of no size.
constexpr capture::AnnotationArea kAreas[] = {
    {0, 0, 320, 180}, {-100, -50, 640, 360}, {10, 20, 0, 0}};

using fuzz::check;

// One app for the whole run, with the overlays as start-up manages them.
shell::ShellApp& app() {
  static shell::ShellApp app;
  return app;
}

capture::Rgb8 reference_color(std::string_view c) {
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  const bool hex = (c.size() == 3 || c.size() == 6) &&
                   std::ranges::all_of(c, [](char d) { return std::isxdigit(static_cast<unsigned char>(d)); });
  if (!hex) return {255, 0, 0};
  const std::string six =
      c.size() == 3 ? std::string{c[0], c[0], c[1], c[1], c[2], c[2]} : std::string(c);
  const unsigned long v = std::stoul(six, nullptr, 16);
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 180);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// The identity string of a watermark body, when it has one.
std::optional<std::string> identity_of(const framework::Body& body) {
  const auto* json = std::get_if<framework::Json>(&body);
  if (json == nullptr || !json->is_object()) return std::nullopt;
  const auto it = json->find("identity");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("DISPLAY");
  // Fonts are found once, before any input, so their caches are no leak of one.
  Canvas warm;
  capture::paint_watermark(warm.cr, "warm");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string_view name = in.PickValueInArray(kCommands);
  const capture::AnnotationArea area = in.PickValueInArray(kAreas);
  const bool raw = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  auto read = fuzz::bridge_body(raw, bytes);
  if (!read) return 0;  // refused by the bridge before any command runs
  framework::Body body = std::move(*read);
  const std::optional<std::string> identity = identity_of(body);
  const bool black_off = !raw && std::get<framework::Json>(body).is_object() &&
                         std::get<framework::Json>(body).value("on", framework::Json()) == false;

  const shell::Command* command = shell::find_command(name);
  check(command != nullptr);
  std::optional<framework::Answer> answer;
  framework::AppHandle handle = app().handle();
  command->handler(framework::Invocation(std::string(name), std::move(body), "main", &handle,
                                         [&](framework::Answer a) { answer = std::move(a); }));
  check(answer.has_value());
  if (!answer->ok && (answer->error.starts_with("command " + std::string(name) + " ") ||
                      answer->error.starts_with("invalid args `"))) {
    return 0;  // the argument reader's refusal
  }
  check(answer->ok || answer->error == kNoDisplay);

  Canvas canvas;
  capture::OverlayStates& states = handle.state<capture::OverlayService>()->states();
  if (name == "set_annotations") {
    const auto list = states.annotations.get();
    check(answer->ok == list.empty());
    for (const auto& a : list) check(capture::annotation_color(a.color) == reference_color(a.color));
    capture::paint_annotations(canvas.cr, area, list, 0);
  } else if (name == "set_watermark") {
    const auto label = states.watermark.get();
    check(answer->ok == !label.has_value());
    if (label) {
      check(!label->empty() && trim_unicode_whitespace(*label) == *label);
      check(identity && identity->find(*label) != std::string::npos);
      capture::paint_watermark(canvas.cr, *label);
    }
  } else {
    check(answer->ok == black_off);
  }
  return 0;
}
