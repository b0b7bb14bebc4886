#include "capture/desktop_state_commands.h"

#include "capture/screen_service.h"
#include "command/reply.h"
#include "platform/input_desktop.h"
#include "platform/session_lock.h"

namespace capture {

void is_secure_desktop_active(framework::Invocation inv) {
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  command::reply(inv, capture->secure_frame_fresh());
}

void is_input_desktop_secure(framework::Invocation inv) {
  command::reply(inv, input_desktop_is_secure());
}

void is_session_locked(framework::Invocation inv) {
  command::reply(inv, session_locked());
}

void get_mouse_position(framework::Invocation inv) {
  ScreenCapture* capture = screen_capture(inv);
  if (capture == nullptr) return;
  const auto pointer = capture->pointer();
  if (!pointer) return command::reply_error(inv, "GetCursorPos failed");
  command::reply_json(inv, jsonio::Json::array({pointer->position.x, pointer->position.y}));
}

}  // namespace capture
