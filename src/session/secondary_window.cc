#include "session/secondary_window.h"

#include <fmt/format.h>

namespace session {

Result<std::shared_ptr<framework::Window>> find_or_build_window(
    const framework::AppHandle& app, const framework::WindowDefinition& definition,
    std::string_view what) {
  if (auto window = app.get_window(definition.label)) return window;
  auto built = app.create_window(definition);
  if (!built) return fail(fmt::format("Cannot open {} window: {}", what, built.error().text));
  return *built;
}

}  // namespace session
