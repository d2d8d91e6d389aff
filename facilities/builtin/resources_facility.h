#pragma once
// The built-in facility "resources": closing the shell-side objects a page holds by id.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "bridge/dispatch.h"

namespace kestrelbox {

// Shell-side objects handed to pages as numeric ids; closing one lets go of it.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  bool close(std::uint32_t id);
  bool contains(std::uint32_t id) const;

  // Typed entries: a page may hand any id to any command, so lookups check the kind.
  template <class T>
  std::uint32_t add_typed(std::shared_ptr<T> resource) {
    return add_entry({std::move(resource), std::type_index(typeid(T))});
  }
  // Null when the id is unknown or names another kind of object.
  template <class T>
  std::shared_ptr<T> find(std::uint32_t id) const {
    Entry entry = entry_of(id);
    if (!entry.object || entry.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(entry.object);
  }

 private:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type = std::type_index(typeid(void));
  };
  std::uint32_t add_entry(Entry entry);
  Entry entry_of(std::uint32_t id) const;

  mutable std::mutex lock_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Entry> resources_;
};

// The failure for an id that names no object of the wanted kind.
std::string invalid_resource(std::uint32_t id);

// close {rid}.
Facility resources_facility(std::shared_ptr<ResourceTable> table);

// A built-in facility this shell does not provide: every command the access policy admits for
// it answers a failure that says so.
Facility unsupported_facility(const std::string& name);

}  // namespace kestrelbox
