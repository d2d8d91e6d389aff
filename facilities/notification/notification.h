#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <functional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"

namespace kestrelbox {

struct Notification {
  std::string app_name;  // the executable's file name
  std::string app_icon;  // the executable's file name unless an icon was given
  std::string summary;
  std::string body;
  std::string sound;  // hint "sound-name" when not empty
};

// The last component of /proc/self/exe, read afresh each time.
std::string executable_file_name();

// Hands the notification to the GUI thread's main loop and returns at once. There it calls
// Notify over the process's one notification connection to the session bus, which is opened
// with the first notification and again after it closed, and discards the reply; nothing
// blocks, so a stalled notification server holds no thread, and notifications in flight side
// by side share the connection. Every failure is silent: a notification that cannot be
// delivered is dropped, not retried. `finished`, when given, runs on that loop once the
// delivery has ended either way.
void send_notification(const Notification& notification, std::function<void()> finished = {});

// A button of a notification: the key the server reports back and the label it shows.
struct NotificationAction {
  std::string key;
  std::string label;
};

// Like send_notification, with actions. The notification is watched, at the cost of an entry in
// a table of the connection's one signal watch, until the server reports it closed or one of
// its actions invoked; `on_action` then runs on the GUI loop with the action's key. Only
// signals from the server that owns the notification name and gave this notification its id
// count. The watch ends unanswered when the connection closes.
void send_notification_with_actions(const Notification& notification,
                                    std::vector<NotificationAction> actions,
                                    std::function<void(const std::string& key)> on_action);

// The icon notifications name: `icon_file` when the build has one, else the executable's name,
// which the installed icon carries.
std::string notification_icon(const std::string& icon_file);

// The facility "notification": notify, is_permission_granted, request_permission.
Facility notification_facility(std::function<void(std::function<void()>)> spawn,
                               std::string product_name, std::string icon_file = {});

}  // namespace kestrelbox
