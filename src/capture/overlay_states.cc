#include "capture/overlay_states.h"

#include "command/args.h"

namespace capture {

OverlayService* overlay_service(framework::Invocation& inv) {
  command::Args args(inv);
  return args.state<OverlayService>("overlays");
}

}  // namespace capture
