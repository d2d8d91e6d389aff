/*
 * Turns page calls into changes of menu trees that live in the resource table. on_node resolves
 * the call's rid to a node and hands it to an action, which answers a value, null or a failure;
 * new and create_default instead build a node and register it through created. The commands share
 * one table and one id counter through copies of MenuState. Nodes are shared pointers, so a change
 * made through one id shows wherever the same node is held.
 */
#include "facilities/builtin/menu_facility.h"

#include <atomic>
#include <functional>
#include <utility>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"
#include "facilities/builtin/image_facility.h"
#include "facilities/builtin/menu_options.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Copied into the command closures; the copies point to the same table and counter, so generated
// ids do not repeat between commands.
struct MenuState {
  std::shared_ptr<ResourceTable> table;
  std::shared_ptr<std::atomic<std::uint64_t>> counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The source captures just the counter pointer, so it may outlive this state. The counter is
  // raised before use, which makes the first id "menu-1".
  MenuIdSource next_id() const {
    return [counter = counter] { return "menu-" + std::to_string(++*counter); };
  }
};

using NodeAction = std::function<Answer(MenuNode& node, const Body& body)>;

// A command on the node named by the call's "rid".
FacilityCommand on_node(const MenuState& state, std::string command, NodeAction action) {
  // The local shared pointer keeps the node alive while the action runs, even if its resource id
  // is closed meanwhile.
  return [table = state.table, command = std::move(command), action = std::move(action)](
             InvokeRequest request, Responder respond) {
    Result<std::uint32_t> rid = arg_u32(request.body, command, "rid");
    if (!rid) return respond(Answer::failure(rid.error()));
    std::shared_ptr<MenuNode> node = table->find<MenuNode>(*rid);
    if (!node) return respond(Answer::failure(invalid_resource(*rid)));
    respond(action(*node, request.body));
  };
}

Answer value(const json& answer) {
  return Answer::json(json_text(answer));
}

// A build error passes through before the table is touched. Otherwise the page gets both the
// resource id and the node's own id, which may have been generated.
Answer created(ResourceTable& table, Result<std::shared_ptr<MenuNode>> node) {
  if (!node) return Answer::failure(node.error());
  // Copied first because the braces below are evaluated left to right: the node is moved away
  // before its id would be read.
  const std::string id = (*node)->id;
  return value({{"rid", table.add_typed(std::move(*node))}, {"id", id}});
}

// Inserts the call's "items" one after the other from `position` on (the end when null).
NodeAction insert_items(const MenuState& state, std::string command,
                        std::optional<std::size_t> fixed_position) {
  // `command` also selects the branch that reads a position. For append there is no fixed
  // position, so it starts at the current size; prepend passes 0.
  return [state, command = std::move(command), fixed_position](MenuNode& menu, const Body& body) {
    std::size_t position = fixed_position.value_or(menu.items.size());
    if (command == "insert") {
      Result<std::uint32_t> at = arg_u32(body, command, "position");
      if (!at) return Answer::failure(at.error());
      position = *at;
    }
    Result<std::optional<json>> items = optional_arg(body, command, "items");
    if (!items) return Answer::failure(items.error());
    // Missing items count as an empty list, which changes nothing and answers null.
    const json list = items->value_or(json::array());
    if (!list.is_array()) {
      return Answer::failure(invalid_args(command, "items", "expected an array of menu items"));
    }
    // Build every item first so that a bad one leaves the menu as it was.
    std::vector<std::shared_ptr<MenuNode>> built;
    for (const json& entry : list) {
      Result<std::shared_ptr<MenuNode>> item = menu_item_of(entry, *state.table, state.next_id());
      if (!item) return Answer::failure(item.error());
      built.push_back(*item);
    }
    // Checks the whole list before the first insertion, so a refused third item does not leave two
    // already inserted. Putting one item into the menu adds no path from the others to the menu,
    // so these verdicts still hold in the next loop.
    for (const auto& item : built) {
      Status allowed = can_hold(menu, *item);
      if (!allowed) return Answer::failure(allowed.error());
    }
    // Adding i keeps the list's order: x and y put at 1 into [a, b] give [a, x, y, b]. insert_item
    // clamps a position past the end, so at 9 they give [a, b, x, y].
    for (std::size_t i = 0; i < built.size(); ++i) {
      Status inserted = insert_item(menu, built[i], position + i);
      if (!inserted) return Answer::failure(inserted.error());
    }
    return Answer::null();
  };
}

// Turns away only the Menu kind: a Submenu has text, an enabled state and an accelerator like the
// other items.
Status must_be_item(const MenuNode& node) {
  if (node.kind == MenuKind::Menu) return Error{"menu " + node.id + " has no such property"};
  return {};
}

Status must_be_check(const MenuNode& node) {
  if (node.kind != MenuKind::Check) return Error{"menu item " + node.id + " cannot be checked"};
  return {};
}

Answer not_on_this_desktop(const std::string& command) {
  return Answer::failure("plugin:menu|" + command + " is not supported by this shell");
}

// Ids are drawn in building order: on a fresh counter the menu gets "menu-1", Edit "menu-2", Undo
// "menu-3" and Select All "menu-8". Pushing straight into items skips can_hold, which works here
// because the nodes are new and cannot form a loop.
std::shared_ptr<MenuNode> default_menu(const MenuIdSource& next_id) {
  // The usual editing entries; their accelerators are the common desktop ones.
  auto menu = std::make_shared<MenuNode>(MenuNode{.kind = MenuKind::Menu, .id = next_id()});
  auto edit = std::make_shared<MenuNode>(
      MenuNode{.kind = MenuKind::Submenu, .id = next_id(), .text = "Edit"});
  const std::pair<const char*, const char*> entries[] = {
      {"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z"}, {"Cut", "Ctrl+X"},
      {"Copy", "Ctrl+C"}, {"Paste", "Ctrl+V"},      {"Select All", "Ctrl+A"}};
  for (const auto& [text, accelerator] : entries) {
    edit->items.push_back(std::make_shared<MenuNode>(MenuNode{
        .kind = MenuKind::MenuItem, .id = next_id(), .text = text, .accelerator = accelerator}));
  }
  menu->items.push_back(edit);
  return menu;
}

}  // namespace

// A submenu or single item gives null just like an unknown id, so callers cannot tell the two
// apart.
std::shared_ptr<MenuNode> find_menu(const ResourceTable& table, std::uint32_t rid) {
  std::shared_ptr<MenuNode> node = table.find<MenuNode>(rid);
  return node && node->kind == MenuKind::Menu ? node : nullptr;
}

Facility menu_facility(std::shared_ptr<ResourceTable> table) {
  Facility facility;
  facility.name = "menu";
  const MenuState state{.table = table};
  auto& commands = facility.commands;

  commands["new"] = [state](InvokeRequest request, Responder respond) {
    Result<std::optional<std::string>> kind_name = arg_optional_string(request.body, "new", "kind");
    if (!kind_name) return respond(Answer::failure(kind_name.error()));
    std::optional<MenuKind> kind = menu_kind_named(kind_name->value_or("Menu"));
    // The double dereference holds because a missing kind became "Menu", which is known; only a
    // name the page gave can get here.
    if (!kind) return respond(Answer::failure("unknown menu item kind " + **kind_name));
    Result<std::optional<json>> options = optional_arg(request.body, "new", "options");
    if (!options) return respond(Answer::failure(options.error()));
    // Absent options are handed on as JSON null, which build_menu_node takes as no options.
    respond(created(*state.table, build_menu_node(*kind, options->value_or(json()), *state.table,
                                                  state.next_id())));
  };
  commands["create_default"] = [state](InvokeRequest, Responder respond) {
    respond(created(*state.table, default_menu(state.next_id())));
  };

  commands["append"] = on_node(state, "append", insert_items(state, "append", std::nullopt));
  commands["prepend"] = on_node(state, "prepend", insert_items(state, "prepend", 0));
  // The empty position is never used: for this command name insert_items reads the position from
  // the call.
  commands["insert"] = on_node(state, "insert", insert_items(state, "insert", std::nullopt));
  commands["remove"] = on_node(state, "remove", [table](MenuNode& menu, const Body& body) {
    Result<std::uint32_t> item_rid = arg_u32(body, "remove", "item");
    if (!item_rid) return Answer::failure(item_rid.error());
    std::shared_ptr<MenuNode> item = table->find<MenuNode>(*item_rid);
    if (!item) return Answer::failure(invalid_resource(*item_rid));
    const auto before = menu.items.size();
    // Compares pointers, not ids, and only among direct items. A node that was inserted twice
    // loses both places; its entry in the resource table stays.
    std::erase(menu.items, item);
    if (menu.items.size() == before) {
      return Answer::failure("menu item " + item->id + " is not in menu " + menu.id);
    }
    return Answer::null();
  });
  commands["remove_at"] = on_node(state, "remove_at", [](MenuNode& menu, const Body& body) {
    Result<std::uint32_t> position = arg_u32(body, "remove_at", "position");
    if (!position) return Answer::failure(position.error());
    // A position past the end is no failure; null tells the page that nothing was removed. In a
    // menu of two items, 2 is already past the end.
    if (*position >= menu.items.size()) return Answer::null();
    // Described before the erase, which may drop the last owner of the node.
    json removed = describe(*menu.items[*position]);
    menu.items.erase(menu.items.begin() + *position);
    return value(removed);
  });
  commands["items"] = on_node(state, "items", [](MenuNode& menu, const Body&) {
    // Needed before the lookup below, because describe gives no "items" to nodes that cannot hold
    // any.
    if (!holds_items(menu)) return Answer::failure("menu item " + menu.id + " holds no items");
    return value(describe(menu)["items"]);
  });
  // A found item gets a resource id of its own so the page can change it.
  commands["get"] = on_node(state, "get", [table](MenuNode& menu, const Body& body) {
    Result<std::string> id = arg_string(body, "get", "id");
    if (!id) return Answer::failure(id.error());
    std::shared_ptr<MenuNode> item = find_item(menu, *id);
    if (!item) return Answer::null();
    json answer = describe(*item);
    // The id leads to the node still in the menu, not to a copy, so set_text through it changes
    // that menu. Each successful call adds another table entry.
    answer["rid"] = table->add_typed(item);
    return value(answer);
  });

  commands["text"] = on_node(state, "text", [](MenuNode& node, const Body&) {
    Status item = must_be_item(node);
    return item ? value(node.text) : Answer::failure(item.error());
  });
  commands["set_text"] = on_node(state, "set_text", [](MenuNode& node, const Body& body) {
    // The kind is checked before the argument, so a Menu gets the kind error even when the text is
    // missing too.
    Status item = must_be_item(node);
    if (!item) return Answer::failure(item.error());
    Result<std::string> text = arg_string(body, "set_text", "text");
    if (!text) return Answer::failure(text.error());
    node.text = *text;
    return Answer::null();
  });
  commands["is_enabled"] = on_node(state, "is_enabled", [](MenuNode& node, const Body&) {
    Status item = must_be_item(node);
    return item ? value(node.enabled) : Answer::failure(item.error());
  });
  commands["set_enabled"] = on_node(state, "set_enabled", [](MenuNode& node, const Body& body) {
    Status item = must_be_item(node);
    if (!item) return Answer::failure(item.error());
    Result<bool> enabled = arg_bool(body, "set_enabled", "enabled");
    if (!enabled) return Answer::failure(enabled.error());
    node.enabled = *enabled;
    return Answer::null();
  });
  commands["is_checked"] = on_node(state, "is_checked", [](MenuNode& node, const Body&) {
    Status check = must_be_check(node);
    return check ? value(node.checked) : Answer::failure(check.error());
  });
  commands["set_checked"] = on_node(state, "set_checked", [](MenuNode& node, const Body& body) {
    // Kept to Check nodes so that `checked` stays false on all others, as build_menu_node leaves
    // it.
    Status check = must_be_check(node);
    if (!check) return Answer::failure(check.error());
    Result<bool> checked = arg_bool(body, "set_checked", "checked");
    if (!checked) return Answer::failure(checked.error());
    node.checked = *checked;
    return Answer::null();
  });
  commands["set_accelerator"] =
      on_node(state, "set_accelerator", [](MenuNode& node, const Body& body) {
        Status item = must_be_item(node);
        if (!item) return Answer::failure(item.error());
        Result<std::optional<std::string>> accelerator =
            arg_optional_string(body, "set_accelerator", "accelerator");
        if (!accelerator) return Answer::failure(accelerator.error());
        // Assigns the optional as a whole, so an empty one clears the present accelerator.
        node.accelerator = *accelerator;
        return Answer::null();
      });
  commands["set_icon"] = on_node(state, "set_icon", [table](MenuNode& node, const Body& body) {
    if (node.kind != MenuKind::Icon) {
      return Answer::failure("menu item " + node.id + " is not an Icon item");
    }
    Result<std::optional<json>> icon = optional_arg(body, "set_icon", "icon");
    if (!icon) return Answer::failure(icon.error());
    // No icon clears the present one. This has to be settled before arg_u32, which reads the same
    // argument as a number.
    if (!*icon) {
      node.icon = nullptr;
      return Answer::null();
    }
    Result<std::uint32_t> image_rid = arg_u32(body, "set_icon", "icon");
    if (!image_rid) return Answer::failure(image_rid.error());
    std::shared_ptr<PixelImage> image = find_image(*table, *image_rid);
    if (!image) return Answer::failure(invalid_resource(*image_rid));
    // The node shares ownership of the image, so the icon outlives the image's own resource id.
    node.icon = image;
    return Answer::null();
  });

  // This desktop shows no menu bar and no page-driven popup menus.
  for (const char* command : {"popup", "set_as_window_menu", "set_as_app_menu"}) {
    // The refusal comes from the action, so a bad rid is reported first.
    commands[command] =
        on_node(state, command, [command = std::string(command)](MenuNode&, const Body&) {
          return not_on_this_desktop(command);
        });
  }
  // macOS's application menu roles: nothing to do anywhere else.
  for (const char* command : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
    // Still goes through on_node: null is answered only for an rid that leads to a node.
    commands[command] =
        on_node(state, command, [](MenuNode&, const Body&) { return Answer::null(); });
  }
  return facility;
}

}  // namespace kestrelbox
