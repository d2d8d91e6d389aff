/*
 * Builds menu nodes from the JSON a page sends. menu_item_of takes one entry, either the id of an
 * existing node or an options object, and passes objects to build_menu_node; that calls
 * menu_item_of again for its own items, so each item is complete before it is inserted. A failure
 * at any depth ends the whole build, and since only new nodes are written to, existing ones stay
 * as they were.
 */
#include "facilities/builtin/menu_options.h"

#include "facilities/builtin/image_facility.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

std::string option_fault(const std::string& key, const char* expected) {
  return "menu option `" + key + "` must be " + expected;
}

// A missing or null option leaves `into` at its default; any other type is an error, not a
// conversion.
Status read_text(const json& options, const char* key, std::string& into) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) return {};
  if (!found->is_string()) return Error{option_fault(key, "a string")};
  into = found->get<std::string>();
  return {};
}

Status read_flag(const json& options, const char* key, bool& into) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) return {};
  if (!found->is_boolean()) return Error{option_fault(key, "a boolean")};
  into = found->get<bool>();
  return {};
}

}  // namespace

Result<std::shared_ptr<MenuNode>> menu_item_of(const json& entry, const ResourceTable& table,
                                               const MenuIdSource& next_id) {
  if (entry.is_number_integer() && entry.get<std::int64_t>() >= 0) {
    const auto rid = entry.get<std::uint64_t>();
    // The range is checked before narrowing, since 4294967296 would become 0 and name another
    // resource. The node found is shared, not copied.
    auto node = rid <= UINT32_MAX ? table.find<MenuNode>(static_cast<std::uint32_t>(rid)) : nullptr;
    if (!node) return Error{"resource id " + std::to_string(rid) + " is not a menu item"};
    return node;
  }
  if (!entry.is_object()) return Error{"a menu item is a resource id or an options object"};
  // An entry without a kind is a MenuItem, whereas the "new" command falls back to Menu.
  std::string kind_name = "MenuItem";
  Status kind_read = read_text(entry, "kind", kind_name);
  if (!kind_read) return Error{kind_read.error()};
  std::optional<MenuKind> kind = menu_kind_named(kind_name);
  if (!kind) return Error{"unknown menu item kind " + kind_name};
  return build_menu_node(*kind, entry, table, next_id);
}

Result<std::shared_ptr<MenuNode>> build_menu_node(MenuKind kind, const json& options,
                                                  const ResourceTable& table,
                                                  const MenuIdSource& next_id) {
  if (!options.is_null() && !options.is_object()) {
    return Error{"menu options must be an object"};
  }
  const json given = options.is_object() ? options : json::object();
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  std::string accelerator;
  // All five reads run, left to right, before the loop looks at the first result; the earliest
  // failure in this order is the one reported.
  for (Status read :
       {read_text(given, "id", node->id), read_text(given, "text", node->text),
        read_flag(given, "enabled", node->enabled), read_flag(given, "checked", node->checked),
        read_text(given, "accelerator", accelerator)}) {
    if (!read) return Error{read.error()};
  }
  // An empty id counts as none given, and so does an empty accelerator below.
  if (node->id.empty()) node->id = next_id();
  if (!accelerator.empty()) node->accelerator = accelerator;
  // `checked` must be a boolean for every kind but is kept only for Check.
  if (kind != MenuKind::Check) node->checked = false;
  if (auto icon = given.find("icon"); icon != given.end() && !icon->is_null()) {
    if (kind != MenuKind::Icon) return Error{"only an Icon menu item has an icon"};
    // The order matters: the number is known to lie within 0 to 4294967295 before find_image gets
    // it, and the assignment comes last so that a null image ends in the error.
    if (!icon->is_number_integer() || icon->get<std::int64_t>() < 0 ||
        icon->get<std::int64_t>() > UINT32_MAX ||
        !(node->icon = find_image(table, icon->get<std::uint32_t>()))) {
      return Error{option_fault("icon", "the resource id of an image")};
    }
  }
  if (auto items = given.find("items"); items != given.end() && !items->is_null()) {
    if (!items->is_array()) return Error{option_fault("items", "an array")};
    for (const json& entry : *items) {
      Result<std::shared_ptr<MenuNode>> item = menu_item_of(entry, table, next_id);
      if (!item) return Error{item.error()};
      // Appends, so the list's order is kept. The check inside refuses items for kinds that hold
      // none, while an empty array passes for every kind.
      Status inserted = insert_item(*node, *item, node->items.size());
      if (!inserted) return Error{inserted.error()};
    }
  }
  return node;
}

}  // namespace kestrelbox
