/*
 * Answers the page's questions about the application from texts fixed when the facility is built,
 * and keeps a register of the page's listeners. The two listener commands read the same pair of
 * arguments and share one locked set, which lives as long as a command still holds it.
 */
#include "facilities/builtin/app_facility.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"

namespace kestrelbox {
namespace {

// Page listeners for application events. This desktop raises none, so they are only kept.
struct AppListeners {
  // Held around each change of the set, as the two commands may run on different threads.
  std::mutex lock;
  std::set<std::pair<std::string, std::uint32_t>> registered;  // (event, handler)
};

// The text is moved into the command, and the request is ignored. Each call encodes it as JSON
// again, so quotes and backslashes in it reach the page intact.
FacilityCommand text_answer(std::string text) {
  return [text = std::move(text)](InvokeRequest, Responder respond) {
    respond(Answer::json(json_text(text)));
  };
}

// Reads "event" and "handler", the arguments of both listener commands.
Result<std::pair<std::string, std::uint32_t>> listener_args(const Body& body,
                                                            const std::string& command) {
  Result<std::string> event = arg_string(body, command, "event");
  if (!event) return Error{event.error()};
  Result<std::uint32_t> handler = arg_u32(body, command, "handler");
  if (!handler) return Error{handler.error()};
  return std::make_pair(*event, *handler);
}

}  // namespace

Facility app_facility(AppIdentity identity) {
  Facility facility;
  facility.name = "app";
  facility.commands["name"] = text_answer(identity.name);
  facility.commands["version"] = text_answer(identity.version);
  facility.commands["identifier"] = text_answer(identity.identifier);
  facility.commands["bundle_type"] = text_answer(identity.bundle_type);
  facility.commands["shell_version"] = text_answer(identity.shell_version);

  auto listeners = std::make_shared<AppListeners>();
  facility.commands["register_listener"] = [listeners](InvokeRequest request, Responder respond) {
    auto listener = listener_args(request.body, "register_listener");
    if (!listener) return respond(Answer::failure(listener.error()));
    std::lock_guard guard(listeners->lock);
    // A set keeps a pair once: registering the same event and handler twice succeeds both times,
    // and a single removal clears it.
    listeners->registered.insert(*listener);
    respond(Answer::null());
  };
  facility.commands["remove_listener"] = [listeners](InvokeRequest request, Responder respond) {
    auto listener = listener_args(request.body, "remove_listener");
    if (!listener) return respond(Answer::failure(listener.error()));
    std::lock_guard guard(listeners->lock);
    // The pair must match exactly; removing one that is not registered, or was removed before, is
    // a failure.
    if (listeners->registered.erase(*listener) == 0) {
      return respond(Answer::failure("no listener " + std::to_string(listener->second) +
                                     " is registered for " + listener->first));
    }
    respond(Answer::null());
  };
  return facility;
}

}  // namespace kestrelbox
