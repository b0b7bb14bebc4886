// The capture over the fake window system, and the shell's command table with such a capture as
// the managed screen capture, as start-up hands the program's X11 capture to it.
#pragma once

#include <memory>
#include <string>

#include "capture/screen_capture.h"
#include "capture/screen_service.h"
#include "capture/testing/fake_screen.h"
#include "framework/invocation.h"
#include "shell/shell_app.h"

namespace capture {

struct Fixture {
  FakeMonotonicClock clock;
  FakeScreen screen{clock};
  SecureFrameSlot slot;
  CapturedArea area;
  ScreenCapture capture{screen.sources(), slot, clock, area};
};

// Owns a fixture (anything with a `capture` and a `slot`) for the managed state.
template <class F>
struct FixtureOwner final : ScreenCaptureOwner {
  F fixture;
  ScreenCapture& capture() override { return fixture.capture; }
  SecureFrameSlot& secure_frames() override { return fixture.slot; }
};

template <class F>
F& manage_fixture(shell::ShellApp& app) {
  auto owner = std::make_unique<FixtureOwner<F>>();
  F& fixture = owner->fixture;
  app.handle().manage(ScreenService(std::move(owner)));
  return fixture;
}

// The commands as the pages call them, over a fixture the application owns.
template <class F = Fixture>
struct CaptureApp {
  framework::Answer call(const std::string& command,
                         framework::Json body = framework::Json::object()) {
    return app.call(command, std::move(body));
  }

  shell::ShellApp app;
  F& f = manage_fixture<F>(app);
};

}  // namespace capture
