#pragma once
// The built-in facility "menu": menus and their items as plain values held in the resource
// table. Building and changing them works; showing them does not exist on this desktop:
// popup, set_as_window_menu and set_as_app_menu fail saying so, and the two commands that
// only mean something on macOS (set_as_help_menu_for_nsapp, set_as_windows_menu_for_nsapp)
// do nothing and answer null.
#include <memory>

#include "bridge/dispatch.h"
#include "facilities/builtin/menu_model.h"
#include "facilities/builtin/resources_facility.h"

namespace kestrelbox {

// The menu (kind "Menu") behind a resource id, for the tray.
std::shared_ptr<MenuNode> find_menu(const ResourceTable& table, std::uint32_t rid);

Facility menu_facility(std::shared_ptr<ResourceTable> table);

}  // namespace kestrelbox
