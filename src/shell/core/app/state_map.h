// Typed application state: one shared value per type. The first value registered for a type
// stays; later registrations are dropped. Any thread; registration and lookup take an internal
// lock that is never held while user code runs.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace murmurscope::shell {

// The readable name of a type ("murmurscope::auth_manager::AuthManager").
std::string type_name(const std::type_info& type);

// Thrown by StateMap::get for a type that was never registered: a broken start-up. It ends the
// task it escapes from; on the main thread the shell stops the process.
class MissingStateError : public std::logic_error {
 public:
  explicit MissingStateError(const std::string& type_name);
  const std::string& type() const { return type_; }

 private:
  std::string type_;
};

class StateMap {
 public:
  // False (and `value` dropped) when a value of this type is already registered, when `value`
  // is empty, or after clear(): a task still running at the application's end must not hand it
  // a value that holds the application.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      return false;
    }
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value, or nullptr.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // The registered value; a missing one throws MissingStateError naming the type.
  template <typename T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) throw MissingStateError(type_name(typeid(T)));
    return value;
  }

  // Drops every value and takes no more (the application's end).
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      values.swap(values_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  bool closed_ = false;
};

}  // namespace murmurscope::shell
