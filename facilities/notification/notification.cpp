#include "facilities/notification/notification.h"

#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <string_view>
#include <utility>

#include "bridge/args.h"
#include "bridge/system.h"
#include "bridge/text.h"

namespace kestrelbox {

namespace {

constexpr int kReplyTimeoutMs = 25000;

// Text for a D-Bus "s": valid UTF-8 without NUL bytes, so building the message cannot abort.
GVariant* bus_string(const std::string& text) {
  return g_variant_new_string(utf8_lossy(text).c_str());
}

GVariant* notify_parameters(const Notification& notification) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!notification.sound.empty()) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", bus_string(notification.sound));
  }
  GVariant* children[] = {
      bus_string(notification.app_name), g_variant_new_uint32(0),
      bus_string(notification.app_icon), bus_string(notification.summary),
      bus_string(notification.body),     g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
      g_variant_builder_end(&hints),     g_variant_new_int32(-1),
  };
  return g_variant_new_tuple(children, G_N_ELEMENTS(children));
}

// One notification on its way: the connection is its own and is closed after the reply.
struct Delivery {
  std::string address;   // empty when there is no session bus
  GVariant* parameters;  // the Notify arguments, owned
  std::function<void()> finished;
  GDBusConnection* connection = nullptr;
};

void end_delivery(Delivery* delivery) {
  if (delivery->connection != nullptr) g_object_unref(delivery->connection);
  g_variant_unref(delivery->parameters);
  if (delivery->finished) delivery->finished();
  delete delivery;
}

void on_closed(GObject* connection, GAsyncResult* result, gpointer data) {
  g_dbus_connection_close_finish(G_DBUS_CONNECTION(connection), result, nullptr);
  end_delivery(static_cast<Delivery*>(data));
}

void on_replied(GObject* connection, GAsyncResult* result, gpointer data) {
  // The server's notification id is of no use to the shell; errors are dropped the same way.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_dbus_connection_close(G_DBUS_CONNECTION(connection), nullptr, on_closed, data);
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  delivery->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (delivery->connection == nullptr) {
    end_delivery(delivery);
    return;
  }
  g_dbus_connection_call(delivery->connection, "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "Notify", delivery->parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kReplyTimeoutMs, nullptr, on_replied, delivery);
}

gboolean begin_delivery(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  if (delivery->address.empty()) {
    end_delivery(delivery);
    return G_SOURCE_REMOVE;
  }
  g_dbus_connection_new_for_address(
      delivery->address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, on_connected, delivery);
  return G_SOURCE_REMOVE;
}

// Looked up on the caller's thread, not on the GUI loop: without an address in the
// environment GIO may have to ask an autolaunched bus.
std::string session_bus_address() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return {};
  std::string text = address;
  g_free(address);
  return text;
}

Answer options_fault(const std::string& fault) {
  return Answer::failure("invalid args `options` for command `notify`: " + fault);
}

// An optional text member of the options; absent and null both mean "not given".
bool read_option(const nlohmann::json& options, const char* key, std::string& out,
                 std::string& fault) {
  const auto member = options.find(key);
  if (member == options.end() || member->is_null()) return true;
  if (!member->is_string()) {
    fault = std::string("`") + key + "` must be a string, not " + member->type_name();
    return false;
  }
  out = member->get<std::string>();
  return true;
}

}  // namespace

std::string executable_file_name() {
  const std::string buffer = executable_path();
  const std::size_t slash = buffer.rfind('/');
  return utf8_lossy(slash == std::string::npos ? buffer : buffer.substr(slash + 1));
}

void send_notification(const Notification& notification, std::function<void()> finished) {
  auto* delivery = new Delivery{.address = session_bus_address(),
                                .parameters = g_variant_ref_sink(notify_parameters(notification)),
                                .finished = std::move(finished)};
  // Pool workers iterate no main context; the GUI thread's default one runs for the whole
  // life of the program, so the asynchronous steps are started and finished there.
  g_main_context_invoke(nullptr, begin_delivery, delivery);
}

Facility notification_facility(std::function<void(std::function<void()>)> spawn,
                               std::string product_name) {
  Facility facility;
  facility.name = "notification";
  facility.commands["notify"] = [spawn, product_name](InvokeRequest request, Responder respond) {
    Result<nlohmann::json> options = arg_object(request.body, "notify", "options");
    if (!options) {
      respond(Answer::failure(options.error()));
      return;
    }
    const std::string executable = executable_file_name();
    Notification notification{.app_name = executable,
                              .app_icon = executable,
                              .summary = product_name,
                              .body = {},
                              .sound = {}};
    std::string fault;
    if (!read_option(*options, "title", notification.summary, fault) ||
        !read_option(*options, "body", notification.body, fault) ||
        !read_option(*options, "icon", notification.app_icon, fault) ||
        !read_option(*options, "sound", notification.sound, fault)) {
      respond(options_fault(fault));
      return;
    }
    spawn([notification = std::move(notification)] { send_notification(notification); });
    respond(Answer::null());
  };
  facility.commands["is_permission_granted"] = [](InvokeRequest, Responder respond) {
    respond(Answer::json("true"));
  };
  facility.commands["request_permission"] = [](InvokeRequest, Responder respond) {
    respond(Answer::json("\"granted\""));
  };
  return facility;
}

}  // namespace kestrelbox
