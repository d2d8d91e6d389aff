#pragma once
// Menus as plain values: a tree of nodes that pages build and change through resource ids.
// Nothing here touches GTK; showing a menu is the desktop's business.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "facilities/builtin/rgba_image.h"

namespace kestrelbox {

enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon };

struct MenuNode {
  MenuKind kind = MenuKind::Menu;
  std::string id{};
  std::string text{};
  bool enabled = true;
  bool checked = false;  // only for Check
  std::optional<std::string> accelerator{};
  std::shared_ptr<PixelImage> icon{};              // only for Icon
  std::vector<std::shared_ptr<MenuNode>> items{};  // only for Menu and Submenu
};

std::optional<MenuKind> menu_kind_named(const std::string& name);
std::string menu_kind_name(MenuKind kind);
bool holds_items(const MenuNode& node);

// What a page sees of a node: kind, id, text, enabled, checked, accelerator and items.
nlohmann::json describe(const MenuNode& node);

// Whether `item` may go into `menu`: not for a node that cannot hold items, for a whole menu
// as item, nor for an item that is or holds `menu`.
Status can_hold(const MenuNode& menu, const MenuNode& item);

// Puts `item` into `menu` at `position` (the end when past it), after checking can_hold.
Status insert_item(MenuNode& menu, std::shared_ptr<MenuNode> item, std::size_t position);

// The node with `id` below `menu`, looked for depth first; null when none.
std::shared_ptr<MenuNode> find_item(const MenuNode& menu, const std::string& id);

// Whether `inner` is `outer` or lies anywhere below it.
bool contains_node(const MenuNode& outer, const MenuNode& inner);

}  // namespace kestrelbox
