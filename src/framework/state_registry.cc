#include "framework/state_registry.h"

#include <string>

#include "platform/panic.h"

namespace framework {

void StateRegistry::add(std::type_index type, std::shared_ptr<void> value,
                        std::string_view type_name) {
  std::lock_guard lock(mutex_);
  if (!states_.emplace(type, std::move(value)).second) {
    panic("state type " + std::string(type_name) + " is already managed");
  }
}

void* StateRegistry::get(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace framework
