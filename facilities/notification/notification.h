#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <functional>
#include <string>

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

// Opens its own session-bus connection, calls Notify, waits for the reply and closes.
// Every failure is silent.
void send_notification(const Notification& notification);

// The facility "notification": notify, is_permission_granted, request_permission.
Facility notification_facility(std::function<void(std::function<void()>)> spawn,
                               std::string product_name);

}  // namespace kestrelbox
