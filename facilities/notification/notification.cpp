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

GVariant* notify_parameters(const Notification& notification,
                            const std::vector<NotificationAction>& actions = {}) {
  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
  for (const NotificationAction& action : actions) {
    g_variant_builder_add_value(&action_list, bus_string(action.key));
    g_variant_builder_add_value(&action_list, bus_string(action.label));
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!notification.sound.empty()) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", bus_string(notification.sound));
  }
  GVariant* children[] = {
      bus_string(notification.app_name), g_variant_new_uint32(0),
      bus_string(notification.app_icon), bus_string(notification.summary),
      bus_string(notification.body),     g_variant_builder_end(&action_list),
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
  // With actions: who answers them, and the signal watch that waits for them.
  std::function<void(const std::string&)> on_action{};
  guint32 id = 0;
  bool id_known = false;
  guint subscription = 0;
};

void end_delivery(Delivery* delivery) {
  if (delivery->subscription != 0) {
    g_dbus_connection_signal_unsubscribe(delivery->connection, delivery->subscription);
  }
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

void close_delivery(Delivery* delivery) {
  g_dbus_connection_close(delivery->connection, nullptr, on_closed, delivery);
}

// ActionInvoked (us) and NotificationClosed (uu) about our notification end the watch. The bus
// delivers only signals of the name's owner here: the match rule names it as sender.
void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant* parameters, gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  if (!delivery->id_known || delivery->subscription == 0) return;
  guint32 id = 0;
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (id != delivery->id) return;
    if (delivery->on_action) delivery->on_action(key);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    if (id != delivery->id) return;
  } else {
    return;
  }
  g_dbus_connection_signal_unsubscribe(delivery->connection, delivery->subscription);
  delivery->subscription = 0;
  close_delivery(delivery);
}

void on_replied_with_id(GObject* connection, GAsyncResult* result, gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) {
    if (reply != nullptr) g_variant_unref(reply);
    g_dbus_connection_signal_unsubscribe(delivery->connection, delivery->subscription);
    delivery->subscription = 0;
    close_delivery(delivery);
    return;
  }
  g_variant_get(reply, "(u)", &delivery->id);
  g_variant_unref(reply);
  delivery->id_known = true;
}

// The server's connection closing (it quit, the bus went) ends a watch that waits for it.
void on_connection_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  if (delivery->subscription == 0) return;
  g_dbus_connection_signal_unsubscribe(delivery->connection, delivery->subscription);
  delivery->subscription = 0;
  end_delivery(delivery);
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  delivery->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (delivery->connection == nullptr) {
    end_delivery(delivery);
    return;
  }
  if (delivery->on_action) {
    // Watching before the call: the reply and the signals after it arrive in order.
    delivery->subscription = g_dbus_connection_signal_subscribe(
        delivery->connection, "org.freedesktop.Notifications", "org.freedesktop.Notifications",
        nullptr, "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_server_signal, delivery, nullptr);
    g_signal_connect(delivery->connection, "closed", G_CALLBACK(on_connection_closed), delivery);
    g_dbus_connection_call(
        delivery->connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", delivery->parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kReplyTimeoutMs, nullptr, on_replied_with_id, delivery);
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

void send_notification_with_actions(const Notification& notification,
                                    std::vector<NotificationAction> actions,
                                    std::function<void(const std::string& key)> on_action) {
  auto* delivery =
      new Delivery{.address = session_bus_address(),
                   .parameters = g_variant_ref_sink(notify_parameters(notification, actions)),
                   .finished = {},
                   .on_action = std::move(on_action)};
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
