/*
 * Carries events between pages: a register in the shell records who listens to what, and scripts
 * run in the pages do the delivery. Listening adds an entry, then tells the calling page which id
 * belongs to which handler. Emitting asks the register for the ids reached, grouped by webview,
 * and runs one script in each of those webviews. The commands share the one register, whose lock
 * guards each access.
 */
#include "facilities/builtin/event_facility.h"

#include <utility>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// In the page this object maps an event name to a second object, which maps listener ids to
// handlers. The first listener script run there creates it.
constexpr const char* kListenersObject = "window['__internal_unstable_listeners_object_id__']";

// The four commands all read the event name through here, so a name outside the allowed characters
// is refused before it reaches the register or a script.
Result<std::string> event_arg(const Body& body, const std::string& command) {
  Result<std::string> event = arg_string(body, command, "event");
  if (!event) return event;
  if (!valid_event_name(*event)) {
    return Error{invalid_args(command, "event",
                              "event names hold only letters, digits, `-`, `/`, `:` and `_`")};
  }
  return event;
}

// A target is a label, or an object carrying one; none (or an object without a label) means
// every listener.
Result<std::optional<std::string>> target_arg(const Body& body, const std::string& command) {
  Result<std::optional<json>> target = optional_arg(body, command, "target");
  if (!target) return Error{target.error()};
  // A missing target and a null one both arrive here as no value.
  if (!*target) return std::optional<std::string>();
  const json& value = **target;
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  if (value.is_object()) {
    auto label = value.find("label");
    if (label == value.end() || label->is_null()) return std::optional<std::string>();
    if (label->is_string()) return std::optional<std::string>(label->get<std::string>());
  }
  // Reached by a target of another type, such as a number or an array, and by an object whose
  // label is neither text nor null.
  return Error{invalid_args(command, "target", "expected a label or an object with a label")};
}

// A call without a payload delivers null, so the page finds the payload member in the event object
// either way.
json payload_arg(const Body& body) {
  const json* object = std::get_if<json>(&body);
  if (object == nullptr || !object->is_object()) return nullptr;
  auto payload = object->find("payload");
  return payload == object->end() ? json(nullptr) : *payload;
}

void deliver(const EventListeners& listeners, const RunInPage& run_in_page,
             const std::string& event, const std::optional<std::string>& target,
             const json& payload) {
  // The register hands back a copy, so its lock is already released when the scripts run, and a
  // listener added or removed meanwhile does not disturb the loop.
  for (const auto& [webview, ids] : listeners.reached(event, target)) {
    run_in_page(webview, delivery_script(event, payload, ids));
  }
}

}  // namespace

std::uint32_t EventListeners::add(const std::string& event, EventListener listener) {
  std::lock_guard guard(lock_);
  // One counter serves all events, and it is read and advanced under the lock, so two threads
  // adding at once get different ids.
  const std::uint32_t id = next_id_++;
  by_event_[event].emplace(id, std::move(listener));
  return id;
}

bool EventListeners::remove(const std::string& event, std::uint32_t id) {
  std::lock_guard guard(lock_);
  auto listeners = by_event_.find(event);
  // An id counts only under its own event; given with another event's name it removes nothing and
  // the result is false.
  if (listeners == by_event_.end() || listeners->second.erase(id) == 0) return false;
  // Dropping the emptied entry keeps the map from growing with events nobody listens to any more.
  if (listeners->second.empty()) by_event_.erase(listeners);
  return true;
}

// Take listener 1 in webview "side" with target "main", listener 2 in "main" without a target, and
// listener 3 in "main" with target "side". An emit to "main" gives {"main": [2], "side": [1]}: the
// third has a target of its own, so its webview's label does not count. An emit without a target
// reaches all three. An event without listeners gives an empty map, so no script runs.
std::map<std::string, std::vector<std::uint32_t>> EventListeners::reached(
    const std::string& event, const std::optional<std::string>& target) const {
  std::lock_guard guard(lock_);
  std::map<std::string, std::vector<std::uint32_t>> ids;
  auto listeners = by_event_.find(event);
  if (listeners == by_event_.end()) return ids;
  for (const auto& [id, listener] : listeners->second) {
    // An emit to a label reaches that label's listeners and the page shown under it.
    const bool reaches = !target || listener.target == target ||
                         (!listener.target && listener.webview_label == *target);
    if (reaches) ids[listener.webview_label].push_back(id);
  }
  return ids;
}

bool valid_event_name(const std::string& event) {
  // The loop below would accept an empty name, so it is refused here. Comparing ranges instead of
  // asking the C library keeps the result independent of the locale, and bytes of non-ASCII
  // letters fail.
  if (event.empty()) return false;
  for (char c : event) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// For event "ready", id 3 and handler 8, the script sets the entry 3 under "ready" to { handlerId:
// 8 }, creating the objects on the way when they are absent. The enclosing function keeps its
// constants out of the page's global scope, where declaring them a second time would be an error.
std::string listener_script(const std::string& event, std::uint32_t id, std::uint32_t handler) {
  const std::string name = json_text(event);
  return std::string("(function () { const all = ") + kListenersObject + " || (" +
         kListenersObject + " = {}); const byId = all[" + name + "] || (all[" + name +
         "] = {}); byId[" + std::to_string(id) + "] = { handlerId: " + std::to_string(handler) +
         " }; })();";
}

// For "ready" with a null payload and ids 3 and 5, the arguments are
// {"event":"ready","payload":null} and [3,5]. The payload is written once per webview, however
// many listeners it has there.
std::string delivery_script(const std::string& event, const nlohmann::json& payload,
                            const std::vector<std::uint32_t>& ids) {
  const json event_data = {{"event", event}, {"payload", payload}};
  return "window['__internal_unstable_listeners_function_id__'](" + json_text(event_data) + ", " +
         json_text(ids) + ");";
}

Facility event_facility(std::shared_ptr<EventListeners> listeners, std::string caller_webview,
                        RunInPage run_in_page) {
  Facility facility;
  facility.name = "event";
  facility.commands["listen"] = [listeners, caller_webview, run_in_page](InvokeRequest request,
                                                                         Responder respond) {
    Result<std::string> event = event_arg(request.body, "listen");
    if (!event) return respond(Answer::failure(event.error()));
    Result<std::optional<std::string>> target = target_arg(request.body, "listen");
    if (!target) return respond(Answer::failure(target.error()));
    Result<std::uint32_t> handler = arg_u32(request.body, "listen", "handler");
    if (!handler) return respond(Answer::failure(handler.error()));
    // Comes after the last argument check, so a refused call leaves no entry behind, and before
    // the script, which needs the new id.
    const std::uint32_t id = listeners->add(*event, {*handler, *target, caller_webview});
    // Recorded in the page before any later emit's delivery script runs there.
    run_in_page(caller_webview, listener_script(*event, id, *handler));
    // The page gets the id as its answer and passes it back as eventId to stop listening.
    respond(Answer::json(std::to_string(id)));
  };
  facility.commands["unlisten"] = [listeners](InvokeRequest request, Responder respond) {
    Result<std::string> event = event_arg(request.body, "unlisten");
    if (!event) return respond(Answer::failure(event.error()));
    Result<std::uint32_t> id = arg_u32(request.body, "unlisten", "eventId");
    if (!id) return respond(Answer::failure(id.error()));
    listeners->remove(*event, *id);  // removing twice is harmless
    respond(Answer::null());
  };
  facility.commands["emit"] = [listeners, run_in_page](InvokeRequest request, Responder respond) {
    Result<std::string> event = event_arg(request.body, "emit");
    if (!event) return respond(Answer::failure(event.error()));
    // No target means every listener of the event, in the emitting page as well as in others.
    deliver(*listeners, run_in_page, *event, std::nullopt, payload_arg(request.body));
    respond(Answer::null());
  };
  facility.commands["emit_to"] = [listeners, run_in_page](InvokeRequest request,
                                                          Responder respond) {
    Result<std::string> event = event_arg(request.body, "emit_to");
    if (!event) return respond(Answer::failure(event.error()));
    Result<std::optional<std::string>> target = target_arg(request.body, "emit_to");
    if (!target) return respond(Answer::failure(target.error()));
    // A call without a target, or with an object lacking a label, reaches the same listeners as
    // emit. A label that matches none is no failure: nothing runs and the answer is still null.
    deliver(*listeners, run_in_page, *event, *target, payload_arg(request.body));
    respond(Answer::null());
  };
  return facility;
}

}  // namespace kestrelbox
