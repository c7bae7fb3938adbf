// The table behind the numeric ids that pages hold for native objects (menus and their items,
// tray icons, images). Ids start at 1 and are never given out twice in a run. Closing an id
// drops the table's hold on the object; other holders (a menu holding an item) keep it alive.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace murmurscope::shell::builtin {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(ResourceId id) const;
  template <typename T>
  std::shared_ptr<T> get_as(ResourceId id) const {
    return std::dynamic_pointer_cast<T>(get(id));
  }
  // False when the id was not open (never given, or closed already).
  bool close(ResourceId id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  ResourceId next_id_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
};

}  // namespace murmurscope::shell::builtin
