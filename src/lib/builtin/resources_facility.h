#pragma once
// The built-in facility "resources": closing the shell-side objects a page holds by id.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "bridge/dispatch.h"

namespace kestrelbox {

// Shell-side objects handed to pages as numeric ids; closing one lets go of it.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  bool close(std::uint32_t id);
  bool contains(std::uint32_t id) const;

 private:
  mutable std::mutex lock_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;
};

// close {rid}.
Facility resources_facility(std::shared_ptr<ResourceTable> table);

// A built-in facility this shell does not provide: every command the access policy admits for
// it answers a failure that says so.
Facility unsupported_facility(const std::string& name);

}  // namespace kestrelbox
