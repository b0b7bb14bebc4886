#include "framework/runtime.h"

namespace framework {

void Runtime::build_windows(std::vector<WindowDefinition> definitions,
                            std::function<void(std::vector<BuildFailure>)> done) {
  (void)run_on_main([this, definitions = std::move(definitions), done = std::move(done)] {
    std::vector<BuildFailure> failed;
    for (const auto& definition : definitions) {
      if (auto w = create_window(definition); !w) failed.push_back({definition.label, w.error()});
    }
    done(std::move(failed));
  });
}

}  // namespace framework
