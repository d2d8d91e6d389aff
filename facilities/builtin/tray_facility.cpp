/*
 * Lets pages create, find, change and remove tray icons. `create` checks the options, asks the
 * host for an icon and stores the entry in the resource table, which owns it; the page then uses
 * the returned rid. Commands on an existing icon go through `on_entry`, which finds the entry by
 * rid and runs one action on it. A shared `TrayState` maps tray ids to rids for lookups by id.
 * That map does not own entries and may lag behind the table, so it is to be read through
 * `rid_of`.
 */
#include "facilities/builtin/tray_facility.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"
#include "facilities/builtin/image_facility.h"
#include "facilities/builtin/menu_facility.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Owned by the resource table through a shared pointer. When the last reference goes, `icon` is
// destroyed with it, and that takes the tray entry off the desktop.
struct TrayEntry {
  std::string id;
  std::unique_ptr<TrayIcon> icon;
  // Kept for the page; the desktop tray has nothing they could change.
  bool icon_as_template = false;
  bool show_menu_on_left_click = true;
  std::string temp_dir_path;
};

struct TrayState {
  std::shared_ptr<ResourceTable> table;
  std::shared_ptr<TrayHost> host;
  std::mutex lock;
  // Can still hold the rid of an entry closed through the table, since closing does not touch this
  // map.
  std::map<std::string, std::uint32_t> rids;  // by tray id
  // Numbers the ids made for icons that come without one; the first is `tray-1`.
  std::uint64_t created = 0;

  // The entry with `id` while its resource is open.
  std::optional<std::uint32_t> rid_of(const std::string& id) {
    std::lock_guard guard(lock);
    auto found = rids.find(id);
    if (found == rids.end()) return std::nullopt;
    // The table decides whether the icon still exists. A name whose rid was closed is erased here,
    // on lookup, which makes the tray id free for a new icon. The table's mutex is taken while
    // `lock` is held, so code holding the table's mutex must not take `lock`.
    if (!table->find<TrayEntry>(found->second)) {
      rids.erase(found);
      return std::nullopt;
    }
    return found->second;
  }
};

// The image or menu an option or argument names: null stays null.
template <class T>
Result<std::shared_ptr<T>> resource_value(
    const json& value, const std::string& what,
    const std::function<std::shared_ptr<T>(std::uint32_t)>& find) {
  // Null succeeds with an empty pointer, so callers must tell three outcomes apart: an error, no
  // resource, and a resource.
  if (value.is_null()) return std::shared_ptr<T>();
  // The range is checked in 64 bits before narrowing; otherwise 4294967297 would wrap to rid 1 and
  // name some other object. Unsigned numbers beyond the signed range turn negative in the
  // conversion and are refused as well. A float such as 1.0 is not an integer here.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::int64_t>() > UINT32_MAX) {
    return Error{"`" + what + "` must be a resource id"};
  }
  std::shared_ptr<T> found = find(value.get<std::uint32_t>());
  if (!found) return Error{invalid_resource(value.get<std::uint32_t>())};
  return found;
}

Result<std::shared_ptr<PixelImage>> image_value(const ResourceTable& table, const json& value,
                                                const std::string& what) {
  return resource_value<PixelImage>(value, what,
                                    [&table](std::uint32_t rid) { return find_image(table, rid); });
}

Result<std::shared_ptr<MenuNode>> menu_value(const ResourceTable& table, const json& value,
                                             const std::string& what) {
  return resource_value<MenuNode>(value, what,
                                  [&table](std::uint32_t rid) { return find_menu(table, rid); });
}

using EntryAction = std::function<Answer(TrayEntry& entry, const Body& body)>;

// Wraps an action with the steps that commands on an existing icon share: read `rid`, find the
// entry, answer the failure if either goes wrong. `command` is the name handed to the argument
// reader.
FacilityCommand on_entry(std::shared_ptr<TrayState> state, std::string command,
                         EntryAction action) {
  return [state = std::move(state), command = std::move(command), action = std::move(action)](
             InvokeRequest request, Responder respond) {
    Result<std::uint32_t> rid = arg_u32(request.body, command, "rid");
    if (!rid) return respond(Answer::failure(rid.error()));
    // The local shared pointer keeps the entry alive while the action runs, even if its rid is
    // closed meanwhile. An id of another kind of resource gives null, like an unknown one.
    std::shared_ptr<TrayEntry> entry = state->table->find<TrayEntry>(*rid);
    if (!entry) return respond(Answer::failure(invalid_resource(*rid)));
    respond(action(*entry, request.body));
  };
}

// Gives null both for a missing key and for an explicit null, so the callers treat the two alike.
// `options` must be an object, which `create` ensures.
json option(const json& options, const char* key) {
  auto found = options.find(key);
  return found == options.end() ? json() : *found;
}

// A missing option becomes an empty string, so for id, title and tooltip an empty text means the
// same as none.
Result<std::string> text_option(const json& options, const char* key) {
  const json value = option(options, key);
  if (value.is_null()) return std::string();
  if (!value.is_string()) return Error{"tray option `" + std::string(key) + "` must be a string"};
  return value.get<std::string>();
}

// Goes from checks to creation to registration. The entry enters the table and the id map only at
// the end, so when an earlier step fails the local `entry` is dropped together with any icon it
// already holds.
Answer create(TrayState& state, const json& given) {
  if (!given.is_null() && !given.is_object())
    return Answer::failure("tray options must be an object");
  const json options = given.is_object() ? given : json::object();
  // Every option is read before anything is created, so a bad one leaves nothing behind.
  Result<std::string> id = text_option(options, "id");
  Result<std::string> title = text_option(options, "title");
  Result<std::string> tooltip = text_option(options, "tooltip");
  for (const Result<std::string>* text : {&id, &title, &tooltip}) {
    if (!*text) return Answer::failure(text->error());
  }
  Result<std::shared_ptr<PixelImage>> icon =
      image_value(*state.table, option(options, "icon"), "icon");
  if (!icon) return Answer::failure(icon.error());
  Result<std::shared_ptr<MenuNode>> menu =
      menu_value(*state.table, option(options, "menu"), "menu");
  if (!menu) return Answer::failure(menu.error());
  auto entry = std::make_shared<TrayEntry>();
  // Each pair joins an option's name to the field it fills. A missing or null option is skipped
  // and leaves the field's default: false for iconAsTemplate, true for showMenuOnLeftClick.
  for (auto [key, flag] : {std::pair{"iconAsTemplate", &entry->icon_as_template},
                           std::pair{"showMenuOnLeftClick", &entry->show_menu_on_left_click}}) {
    const json value = option(options, key);
    if (value.is_null()) continue;
    if (!value.is_boolean()) {
      return Answer::failure("tray option `" + std::string(key) + "` must be a boolean");
    }
    *flag = value.get<bool>();
  }
  // The counter moves only when the page gives no id, or an empty one.
  entry->id = id->empty() ? "tray-" + std::to_string(++state.created) : *id;
  // An id whose icon was closed earlier passes this test, because `rid_of` forgets such names.
  if (state.rid_of(entry->id)) {
    return Answer::failure("a tray icon with the id " + entry->id + " exists already");
  }
  Result<std::unique_ptr<TrayIcon>> made = state.host->create(entry->id);
  if (!made) return Answer::failure(made.error());
  entry->icon = std::move(*made);
  // `icon` is a Result holding a pointer: its error was dealt with above, so this asks whether an
  // image was given at all. The menu below is tested in the same way.
  if (*icon) {
    Status shown = entry->icon->set_icon(*icon);
    if (!shown) return Answer::failure(shown.error());
  }
  if (*menu) entry->icon->set_menu(*menu);
  if (!title->empty()) entry->icon->set_title(*title);
  if (!tooltip->empty()) entry->icon->set_tooltip(*tooltip);
  // Copied because `entry` is moved into the table on the next line and is empty afterwards.
  const std::string tray_id = entry->id;
  const std::uint32_t rid = state.table->add_typed(std::move(entry));
  // Taken only after `add_typed` has returned, so the two mutexes are not nested here.
  std::lock_guard guard(state.lock);
  state.rids[tray_id] = rid;
  return Answer::json(json_text({{"rid", rid}, {"id", tray_id}}));
}

// A setter of one optional text.
EntryAction text_setter(std::string command, std::string key,
                        void (TrayIcon::*set)(const std::string&)) {
  // Carries the setter as a member pointer, so title and tooltip share this code. A text left out
  // is passed on as an empty string, which the icon reads as none.
  return [command = std::move(command), key = std::move(key), set](TrayEntry& entry,
                                                                   const Body& body) {
    Result<std::optional<std::string>> text = arg_optional_string(body, command, key);
    if (!text) return Answer::failure(text.error());
    ((*entry.icon).*set)(text->value_or(""));
    return Answer::null();
  };
}

}  // namespace

Facility tray_facility(std::shared_ptr<ResourceTable> table, std::shared_ptr<TrayHost> host) {
  // The commands capture this shared pointer, so the state lives as long as one of them does.
  auto state = std::make_shared<TrayState>();
  state->table = std::move(table);
  state->host = std::move(host);
  Facility facility;
  facility.name = "tray";
  auto& commands = facility.commands;

  commands["new"] = [state](InvokeRequest request, Responder respond) {
    Result<std::optional<json>> options = optional_arg(request.body, "new", "options");
    if (!options) return respond(Answer::failure(options.error()));
    // Missing options become null, which `create` treats as an empty object: an icon with a
    // made-up id and the default flags.
    respond(create(*state, options->value_or(json())));
  };
  commands["get_by_id"] = [state](InvokeRequest request, Responder respond) {
    Result<std::string> id = arg_string(request.body, "get_by_id", "id");
    if (!id) return respond(Answer::failure(id.error()));
    std::optional<std::uint32_t> rid = state->rid_of(*id);
    // An unknown id is answered with null rather than a failure, so a page can use this to ask
    // whether an icon exists.
    respond(Answer::json(rid ? json(*rid).dump() : "null"));
  };
  commands["remove_by_id"] = [state](InvokeRequest request, Responder respond) {
    Result<std::string> id = arg_string(request.body, "remove_by_id", "id");
    if (!id) return respond(Answer::failure(id.error()));
    std::optional<std::uint32_t> rid = state->rid_of(*id);
    if (!rid) return respond(Answer::failure("no tray icon has the id " + *id));
    // Only the table entry is closed; the name stays in `rids` until the next `rid_of` for it. The
    // rid is then no longer valid for the other commands either.
    state->table->close(*rid);
    respond(Answer::null());
  };

  commands["set_icon"] = on_entry(state, "set_icon", [state](TrayEntry& entry, const Body& body) {
    Result<std::optional<json>> value = optional_arg(body, "set_icon", "icon");
    if (!value) return Answer::failure(value.error());
    // A missing or null icon arrives as a null pointer, which tells the tray icon to show no
    // image. A wrong rid fails before the icon is touched.
    Result<std::shared_ptr<PixelImage>> icon =
        image_value(*state->table, value->value_or(json()), "icon");
    if (!icon) return Answer::failure(icon.error());
    // Setting an image can fail, unlike the other setters, so its status becomes the answer.
    return Answer::of(entry.icon->set_icon(*icon));
  });
  commands["set_menu"] = on_entry(state, "set_menu", [state](TrayEntry& entry, const Body& body) {
    Result<std::optional<json>> value = optional_arg(body, "set_menu", "menu");
    if (!value) return Answer::failure(value.error());
    Result<std::shared_ptr<MenuNode>> menu =
        menu_value(*state->table, value->value_or(json()), "menu");
    if (!menu) return Answer::failure(menu.error());
    entry.icon->set_menu(*menu);
    return Answer::null();
  });
  commands["set_title"] =
      on_entry(state, "set_title", text_setter("set_title", "title", &TrayIcon::set_title));
  commands["set_tooltip"] =
      on_entry(state, "set_tooltip", text_setter("set_tooltip", "tooltip", &TrayIcon::set_tooltip));
  commands["set_visible"] = on_entry(state, "set_visible", [](TrayEntry& entry, const Body& body) {
    Result<bool> visible = arg_bool(body, "set_visible", "visible");
    if (!visible) return Answer::failure(visible.error());
    entry.icon->set_visible(*visible);
    return Answer::null();
  });
  commands["set_icon_as_template"] =
      on_entry(state, "set_icon_as_template", [](TrayEntry& entry, const Body& body) {
        Result<bool> flag = arg_bool(body, "set_icon_as_template", "asTemplate");
        if (!flag) return Answer::failure(flag.error());
        entry.icon_as_template = *flag;
        return Answer::null();
      });
  commands["set_show_menu_on_left_click"] =
      on_entry(state, "set_show_menu_on_left_click", [](TrayEntry& entry, const Body& body) {
        Result<bool> flag = arg_bool(body, "set_show_menu_on_left_click", "onLeft");
        if (!flag) return Answer::failure(flag.error());
        entry.show_menu_on_left_click = *flag;
        return Answer::null();
      });
  commands["set_temp_dir_path"] =
      on_entry(state, "set_temp_dir_path", [](TrayEntry& entry, const Body& body) {
        Result<std::optional<std::string>> path =
            arg_optional_string(body, "set_temp_dir_path", "path");
        if (!path) return Answer::failure(path.error());
        // Leaving out the path clears the one kept before.
        entry.temp_dir_path = path->value_or("");
        return Answer::null();
      });
  return facility;
}

}  // namespace kestrelbox
