#include "session/secondary_window.h"

#include <fmt/format.h>

namespace session {

Result<std::shared_ptr<framework::Window>> find_window(
    const framework::AppHandle& app, const framework::WindowDefinition& definition,
    std::string_view what) {
  if (auto window = app.get_window(definition.label)) return window;
  return fail(fmt::format("Cannot open {} window: no window {}", what, definition.label));
}

}  // namespace session
