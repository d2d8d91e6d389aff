/*
 * Builds two command tables that answer a page's calls about windows, webviews, monitors and the
 * cursor with JSON. Commands on one window are wrapped by per_window, which reads the label, looks
 * the window up and responds; the lambda it wraps sees just a live view and returns a value.
 * Commands on the desktop as a whole are wrapped by host_query, except monitor_from_point, which
 * has arguments of its own to check. Each command holds a shared reference to the host, so the
 * host lives at least as long as the tables.
 */
#include "facilities/builtin/window_facility.h"

#include <functional>
#include <utility>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

json position_json(const PhysicalPosition& position) {
  // A list of two-element lists that each start with a string becomes a JSON object, not an array
  // of arrays.
  return {{"x", position.x}, {"y", position.y}};
}

json size_json(const PhysicalSize& size) {
  return {{"width", size.width}, {"height", size.height}};
}

json monitor_json(const std::optional<Monitor>& monitor) {
  // No monitor is a valid answer, sent as JSON null and not as a failure.
  if (!monitor) return nullptr;
  return {{"name", monitor->name},
          {"position", position_json(monitor->position)},
          {"size", size_json(monitor->size)},
          {"workArea",
           {{"position", position_json(monitor->work_position)},
            {"size", size_json(monitor->work_size)}}},
          {"scaleFactor", monitor->scale_factor}};
}

// A query of one window, found by the call's "label" (the caller's window without one);
// `noun` names what the label stands for in the failure.
using WindowQuery = std::function<json(WindowView& view)>;

// The window is looked up at call time, not when the table is built, so a command outlives its
// window and then answers with a failure. Each path responds once and returns.
FacilityCommand per_window(std::shared_ptr<WindowHost> host, std::string caller_label,
                           std::string noun, std::string command, WindowQuery query) {
  return [host = std::move(host), caller_label = std::move(caller_label), noun = std::move(noun),
          command = std::move(command),
          query = std::move(query)](InvokeRequest request, Responder respond) {
    Result<std::optional<std::string>> label = arg_optional_string(request.body, command, "label");
    if (!label) return respond(Answer::failure(label.error()));
    const std::string wanted = label->value_or(caller_label);
    // The view belongs to this call alone and is gone when the handler returns; a query must not
    // keep a reference to it.
    std::unique_ptr<WindowView> view = host->window(wanted);
    if (!view) return respond(Answer::failure(noun + " " + wanted + " not found"));
    respond(Answer::json(json_text(query(*view))));
  };
}

FacilityCommand host_query(std::shared_ptr<WindowHost> host,
                           std::function<json(WindowHost& host)> query) {
  // The request is dropped unread, so a "label" sent with such a command changes nothing.
  return [host = std::move(host), query = std::move(query)](InvokeRequest, Responder respond) {
    respond(Answer::json(json_text(query(*host))));
  };
}

}  // namespace

// Areas are half-open: with one monitor at x 0, 1920 wide, and the next at x 1920, the point x =
// 1919.5 is on the first and x = 1920 on the second, never on both. Where areas overlap, the
// earlier in the list wins. Left and top are doubles, so adding the size cannot overflow an int.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const Monitor& monitor : monitors) {
    const double left = monitor.position.x;
    const double top = monitor.position.y;
    if (x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height) {
      return monitor;
    }
  }
  return std::nullopt;
}

Facility window_facility(std::shared_ptr<WindowHost> host, std::string caller_label) {
  Facility facility;
  facility.name = "window";
  // Captures by reference, which holds because `add` is used only inside this function; per_window
  // takes host and caller_label by value, so the stored commands own their copies. Moving either
  // into a command here would leave the later ones empty.
  auto add = [&](const std::string& command, WindowQuery query) {
    facility.commands[command] =
        per_window(host, caller_label, "window", command, std::move(query));
  };
  add("title", [](WindowView& view) { return json(view.title()); });
  add("inner_position", [](WindowView& view) { return position_json(view.inner_position()); });
  add("outer_position", [](WindowView& view) { return position_json(view.outer_position()); });
  add("inner_size", [](WindowView& view) { return size_json(view.inner_size()); });
  add("outer_size", [](WindowView& view) { return size_json(view.outer_size()); });
  add("scale_factor", [](WindowView& view) { return json(view.scale_factor()); });
  add("theme", [](WindowView& view) {
    // An unknown theme is answered as null, so the page can tell it from a named one.
    std::optional<std::string> theme = view.theme();
    return theme ? json(*theme) : json(nullptr);
  });
  add("current_monitor", [](WindowView& view) { return monitor_json(view.current_monitor()); });
  const std::pair<const char*, WindowFlag> flags[] = {
      {"is_always_on_top", WindowFlag::AlwaysOnTop}, {"is_closable", WindowFlag::Closable},
      {"is_decorated", WindowFlag::Decorated},       {"is_enabled", WindowFlag::Enabled},
      {"is_focused", WindowFlag::Focused},           {"is_fullscreen", WindowFlag::Fullscreen},
      {"is_maximizable", WindowFlag::Maximizable},   {"is_maximized", WindowFlag::Maximized},
      {"is_minimizable", WindowFlag::Minimizable},   {"is_minimized", WindowFlag::Minimized},
      {"is_resizable", WindowFlag::Resizable},       {"is_visible", WindowFlag::Visible},
  };
  for (const auto& [command, flag] : flags) {
    // The init capture copies the flag into the lambda, which runs long after this loop has ended.
    add(command, [flag = flag](WindowView& view) { return json(view.flag(flag)); });
  }
  // A double click on a drag region: only a resizable window changes its maximized state.
  add("internal_toggle_maximize", [](WindowView& view) {
    // A window that is not resizable is left alone, yet the answer is the same null, so the page
    // cannot tell the two cases apart.
    if (view.flag(WindowFlag::Resizable)) view.set_maximized(!view.flag(WindowFlag::Maximized));
    return json(nullptr);
  });

  facility.commands["get_all_windows"] =
      host_query(host, [](WindowHost& host) { return json(host.window_labels()); });
  facility.commands["primary_monitor"] =
      host_query(host, [](WindowHost& host) { return monitor_json(host.primary_monitor()); });
  facility.commands["available_monitors"] = host_query(host, [](WindowHost& host) {
    // Starts as an array because a default json is null: without monitors the page gets [] and can
    // still iterate.
    json list = json::array();
    for (const Monitor& monitor : host.monitors()) list.push_back(monitor_json(monitor));
    return list;
  });
  facility.commands["cursor_position"] =
      host_query(host, [](WindowHost& host) { return position_json(host.cursor_position()); });
  // Keeps the host itself instead of using host_query, which would discard the x and y needed
  // here.
  facility.commands["monitor_from_point"] = [host](InvokeRequest request, Responder respond) {
    // x is checked first, so when both are bad the failure speaks of x alone.
    Result<double> x = arg_number(request.body, "monitor_from_point", "x");
    if (!x) return respond(Answer::failure(x.error()));
    Result<double> y = arg_number(request.body, "monitor_from_point", "y");
    if (!y) return respond(Answer::failure(y.error()));
    // Monitors are fetched anew for each call, so a changed layout counts at once; a point outside
    // them all yields null.
    respond(Answer::json(json_text(monitor_json(monitor_at(host->monitors(), *x, *y)))));
  };
  return facility;
}

Facility webview_facility(std::shared_ptr<WindowHost> host, std::string caller_label) {
  Facility facility;
  facility.name = "webview";
  // Every window here shows one webview, so a webview label names its window too.
  facility.commands["webview_position"] =
      per_window(host, caller_label, "webview", "webview_position",
                 [](WindowView& view) { return position_json(view.webview_position()); });
  facility.commands["webview_size"] =
      per_window(host, caller_label, "webview", "webview_size",
                 [](WindowView& view) { return size_json(view.webview_size()); });
  facility.commands["internal_toggle_devtools"] =
      per_window(host, caller_label, "webview", "internal_toggle_devtools", [](WindowView& view) {
        view.toggle_devtools();
        return json(nullptr);
      });
  facility.commands["get_all_webviews"] = host_query(host, [](WindowHost& host) {
    json list = json::array();
    for (const std::string& label : host.window_labels()) {
      // A window can close between the listing of labels and this lookup; it is then skipped and
      // the rest are still listed.
      if (std::unique_ptr<WindowView> view = host.window(label)) {
        list.push_back({{"label", view->webview_label()}, {"windowLabel", label}});
      }
    }
    return list;
  });
  return facility;
}

}  // namespace kestrelbox
