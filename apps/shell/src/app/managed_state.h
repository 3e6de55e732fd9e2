#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace pelora {

// State handed to the shell and looked up by its type from any thread (the mail engine, for one).
// At most one value per type; a value, once managed, stays until the process ends.
class ManagedState {
 public:
  // Keeps `value` under the type T. False (and `value` is not kept) when T already has one.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // The value kept under T, or nullptr.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace pelora
