#include "facilities/builtin/resources_facility.h"

#include <utility>

#include "bridge/access_tables.h"
#include "bridge/args.h"
#include "bridge/dispatch.h"

namespace kestrelbox {

// Stored under the type void, so a typed `find` for a concrete class does not return it;
// `contains` and `close` still work.
std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  return add_entry({std::move(resource), std::type_index(typeid(void))});
}

std::uint32_t ResourceTable::add_entry(Entry entry) {
  std::lock_guard guard(lock_);
  const std::uint32_t id = next_id_++;
  resources_.emplace(id, std::move(entry));
  return id;
}

// Returns a copy, so the caller's shared pointer keeps the object alive even if another thread
// closes the id right after the lock is released. An unknown id gives an entry with a null object.
ResourceTable::Entry ResourceTable::entry_of(std::uint32_t id) const {
  std::lock_guard guard(lock_);
  auto found = resources_.find(id);
  return found == resources_.end() ? Entry{} : found->second;
}

std::string invalid_resource(std::uint32_t id) {
  return "resource id " + std::to_string(id) + " is invalid";
}

bool ResourceTable::close(std::uint32_t id) {
  std::shared_ptr<void> released;  // let go of it outside the lock
  // Declared after `released` and therefore destroyed before it: the mutex is free again when the
  // object's destructor runs, which may then use the table without a deadlock.
  std::lock_guard guard(lock_);
  auto found = resources_.find(id);
  if (found == resources_.end()) return false;
  released = std::move(found->second.object);
  resources_.erase(found);
  return true;
}

bool ResourceTable::contains(std::uint32_t id) const {
  std::lock_guard guard(lock_);
  return resources_.count(id) != 0;
}

Facility resources_facility(std::shared_ptr<ResourceTable> table) {
  Facility facility;
  facility.name = "resources";
  facility.commands["close"] = [table](InvokeRequest request, Responder respond) {
    Result<std::uint32_t> rid = arg_u32(request.body, "close", "rid");
    if (!rid) return respond(Answer::failure(rid.error()));
    if (!table->close(*rid)) {
      return respond(Answer::failure(invalid_resource(*rid)));
    }
    respond(Answer::null());
  };
  return facility;
}

Facility unsupported_facility(const std::string& name) {
  Facility facility;
  facility.name = name;
  const std::string prefix = "plugin:" + name + "|";
  const AccessTables& tables = builtin_access_tables();
  std::lock_guard guard(tables.lock);
  for (const auto& [full_name, grants] : tables.allow) {
    // `rfind` from position 0 can match only at the start, so this is a prefix test. For the name
    // `demo`, `plugin:demo|open` yields the command `open`.
    if (full_name.rfind(prefix, 0) != 0) continue;
    const std::string command = full_name.substr(prefix.size());
    facility.commands[command] = [text = full_name + " is not supported by this shell"](
                                     InvokeRequest, Responder respond) {
      respond(Answer::failure(text));
    };
  }
  return facility;
}

}  // namespace kestrelbox
