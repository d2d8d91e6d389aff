#pragma once
// The built-in facility "event": page listeners and events emitted to them. The shell keeps
// which listener waits for which event; the page keeps the callbacks, in
// window["__internal_unstable_listeners_object_id__"], and runs them through the delivery
// function that the core page script defines.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bridge/dispatch.h"

namespace kestrelbox {

// Runs a script in the page of the webview with that label.
using RunInPage = std::function<void(const std::string& webview_label, const std::string& script)>;

struct EventListener {
  std::uint32_t handler = 0;          // the page's callback id
  std::optional<std::string> target;  // the label it listens on; none listens to every emit
  std::string webview_label;          // the webview whose page holds the callback
};

class EventListeners {
 public:
  std::uint32_t add(const std::string& event, EventListener listener);
  bool remove(const std::string& event, std::uint32_t id);
  // Ids of the listeners an emit reaches, per webview: every listener of the event without a
  // target, and with one only those listening on it.
  std::map<std::string, std::vector<std::uint32_t>> reached(
      const std::string& event, const std::optional<std::string>& target) const;

 private:
  mutable std::mutex lock_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::map<std::uint32_t, EventListener>> by_event_;
};

// Letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(const std::string& event);

// The script that records a listener in the page, and the one that delivers an event.
std::string listener_script(const std::string& event, std::uint32_t id, std::uint32_t handler);
std::string delivery_script(const std::string& event, const nlohmann::json& payload,
                            const std::vector<std::uint32_t>& ids);

// listen, unlisten, emit, emit_to. `caller_webview` is the webview of the calling page.
Facility event_facility(std::shared_ptr<EventListeners> listeners, std::string caller_webview,
                        RunInPage run_in_page);

}  // namespace kestrelbox
