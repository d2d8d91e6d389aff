#pragma once
// Building menu nodes from the options a page sends with "menu|new":
// {id?, text?, enabled?, checked?, accelerator?, icon?: image rid, items?: [item rid | options]}.
// An inline item's options carry its "kind" ("MenuItem" when missing).
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "facilities/builtin/menu_model.h"
#include "facilities/builtin/resources_facility.h"

namespace kestrelbox {

// Hands out the ids of nodes created without one.
using MenuIdSource = std::function<std::string()>;

Result<std::shared_ptr<MenuNode>> build_menu_node(MenuKind kind, const nlohmann::json& options,
                                                  const ResourceTable& table,
                                                  const MenuIdSource& next_id);

// A menu node named in a page's item list: a resource id or inline options.
Result<std::shared_ptr<MenuNode>> menu_item_of(const nlohmann::json& entry,
                                               const ResourceTable& table,
                                               const MenuIdSource& next_id);

}  // namespace kestrelbox
