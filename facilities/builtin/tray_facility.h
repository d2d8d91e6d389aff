#pragma once
// The built-in facility "tray": tray entries created by pages, kept in the resource table
// ("resources|close" and "remove_by_id" take them away). The flags that the desktop tray has
// no counterpart for (icon as template, menu on left click, temp dir path) are kept and
// change nothing.
#include <memory>

#include "bridge/dispatch.h"
#include "facilities/builtin/resources_facility.h"
#include "facilities/builtin/tray_host.h"

namespace kestrelbox {

// new {options?: {id?, icon?, menu?, tooltip?, title?, iconAsTemplate?,
// showMenuOnLeftClick?}} answers {rid, id}; get_by_id {id} answers a rid or null.
Facility tray_facility(std::shared_ptr<ResourceTable> table, std::shared_ptr<TrayHost> host);

}  // namespace kestrelbox
