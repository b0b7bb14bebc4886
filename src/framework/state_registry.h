// The managed states of an application: one value per type, registered once, reached by type.
//
// Thread: any; one lock, held only for a lookup or a registration. A state's own fields carry
// their own locks (the registry hands out a pointer and keeps the value alive for the process).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

namespace framework {

class StateRegistry {
 public:
  // Registers `value` as the state of its type; a second registration of a type panics.
  template <class T>
  void manage(T value) {
    add(typeid(T), std::make_shared<T>(std::move(value)), typeid(T).name());
  }
  // The state of type T, or null when none was registered.
  template <class T>
  T* state() const {
    return static_cast<T*>(get(typeid(T)));
  }

 private:
  void add(std::type_index type, std::shared_ptr<void> value, std::string_view type_name);
  void* get(std::type_index type) const;

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace framework
