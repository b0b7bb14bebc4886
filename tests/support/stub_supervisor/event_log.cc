#include "stub_supervisor/event_log.h"

#include <unistd.h>

#include <mutex>

namespace stub {

void emit(const nlohmann::ordered_json& event) {
  static std::mutex mu;
  const std::string line =
      event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mu);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace stub
