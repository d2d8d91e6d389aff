/*
 * Keeps menu trees free of loops and reads them. Nodes are shared and one may sit in several
 * menus, but can_hold refuses whatever would make a node contain itself. describe, contains_node
 * and find_item depend on that, as they recurse through items without looking for loops. Code that
 * fills items without insert_item has to keep the same rule.
 */
#include "facilities/builtin/menu_model.h"

#include <utility>

namespace kestrelbox {
namespace {

// Read in both directions, so each kind needs one row here; names match only in this exact case.
constexpr std::pair<MenuKind, const char*> kKindNames[] = {
    {MenuKind::Menu, "Menu"},   {MenuKind::Submenu, "Submenu"}, {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Check, "Check"}, {MenuKind::Icon, "Icon"},
};

}  // namespace

std::optional<MenuKind> menu_kind_named(const std::string& name) {
  for (const auto& [kind, kind_name] : kKindNames) {
    if (name == kind_name) return kind;
  }
  return std::nullopt;
}

std::string menu_kind_name(MenuKind kind) {
  for (const auto& [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return "Menu";
}

bool holds_items(const MenuNode& node) {
  return node.kind == MenuKind::Menu || node.kind == MenuKind::Submenu;
}

nlohmann::json describe(const MenuNode& node) {
  nlohmann::json description = {{"kind", menu_kind_name(node.kind)}, {"id", node.id}};
  if (node.kind != MenuKind::Menu) {
    description["text"] = node.text;
    description["enabled"] = node.enabled;
    // An unset accelerator becomes JSON null, so the key is there for every kind but Menu.
    description["accelerator"] = node.accelerator ? nlohmann::json(*node.accelerator) : nullptr;
  }
  if (node.kind == MenuKind::Check) description["checked"] = node.checked;
  if (holds_items(node)) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : node.items) items.push_back(describe(*item));
    description["items"] = std::move(items);
  }
  return description;
}

// Compares addresses, so two nodes with equal ids stay distinct.
bool contains_node(const MenuNode& outer, const MenuNode& inner) {
  if (&outer == &inner) return true;
  for (const auto& item : outer.items) {
    if (contains_node(*item, inner)) return true;
  }
  return false;
}

Status can_hold(const MenuNode& menu, const MenuNode& item) {
  if (!holds_items(menu)) return Error{"menu item " + menu.id + " holds no items"};
  if (item.kind == MenuKind::Menu) return Error{"menu " + item.id + " cannot be an item"};
  // If A holds B, putting A into B finds B below A and is refused; so is putting A into itself.
  if (contains_node(item, menu)) {
    return Error{"menu item " + item.id + " cannot hold the menu it is put into"};
  }
  return {};
}

Status insert_item(MenuNode& menu, std::shared_ptr<MenuNode> item, std::size_t position) {
  Status allowed = can_hold(menu, *item);
  if (!allowed) return allowed;
  // Clamped because an iterator beyond end() is invalid: position 9 in a menu of two becomes 2.
  if (position > menu.items.size()) position = menu.items.size();
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return {};
}

std::shared_ptr<MenuNode> find_item(const MenuNode& menu, const std::string& id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    // Goes below an item before trying its next sibling, so a repeated id yields the first in that
    // order.
    if (auto below = find_item(*item, id)) return below;
  }
  return nullptr;
}

}  // namespace kestrelbox
