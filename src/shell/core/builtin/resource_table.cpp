/*
 * Hands out numeric ids for shared objects and finds them again, with the counter and the map both
 * guarded by mutex_.
 */
#include "shell/core/builtin/resource_table.h"

namespace murmurscope::shell::builtin {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  ResourceId id = next_id_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

// The caller gets a reference of its own, so the object survives a close() that comes right after.
std::shared_ptr<Resource> ResourceTable::get(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto found = resources_.find(id);
  return found == resources_.end() ? nullptr : found->second;
}

bool ResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> closing;  // released outside the lock: its destructor may be long
  // Must stay below `closing`: locals are destroyed in reverse order, so the mutex is released
  // first.
  std::lock_guard lock(mutex_);
  auto found = resources_.find(id);
  if (found == resources_.end()) return false;
  closing = std::move(found->second);
  resources_.erase(found);
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return resources_.size();
}

}  // namespace murmurscope::shell::builtin
