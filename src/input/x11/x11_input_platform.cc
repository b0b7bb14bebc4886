#include "input/x11/x11_input_platform.h"

#include "input/x11/x_key_state.h"
#include "input/x11/xtest_injector.h"

namespace input {

InputPlatform x11_input_platform() {
  return {
      [](Clock& clock) -> Result<std::unique_ptr<InjectionBackend>> {
        auto injector = XTestInjector::open(clock);
        if (!injector) return std::unexpected(injector.error());
        return std::unique_ptr<InjectionBackend>(std::move(*injector));
      },
      []() -> Result<std::unique_ptr<KeyStateReader>> {
        auto reader = XKeyState::open();
        if (!reader) return std::unexpected(reader.error());
        return std::unique_ptr<KeyStateReader>(std::move(*reader));
      },
  };
}

}  // namespace input
