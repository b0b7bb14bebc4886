// The capture over the fake window system, and calling a command's test form with a JSON body.
#pragma once

#include <optional>

#include "capture/screen_capture.h"
#include "capture/testing/fake_screen.h"
#include "framework/invocation.h"
#include "shell/shell_app.h"

namespace capture {

struct Fixture {
  FakeMonotonicClock clock;
  FakeScreen screen{clock};
  SecureFrameSlot slot;
  ScreenCapture capture{screen.sources(), slot, clock};
};

using CaptureCommand = void (*)(framework::Invocation&, ScreenCapture&);

inline framework::Answer call(CaptureCommand command, ScreenCapture& capture,
                              framework::Json body = framework::Json::object(),
                              const std::string& name = "command") {
  std::optional<framework::Answer> answer;
  framework::Invocation inv(name, std::move(body), "main", nullptr,
                            [&](framework::Answer a) { answer = std::move(a); });
  command(inv, capture);
  return answer.value_or(framework::Answer{false, {}, "no answer"});
}

}  // namespace capture
