#include "facilities/notification/notification.h"

#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/system.h"
#include "base/text.h"
#include "bridge/args.h"

namespace kestrelbox {

namespace {

constexpr int kReplyTimeoutMs = 25000;
constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";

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

// One notification on its way, from the caller's thread to the server's reply.
struct Delivery {
  std::string address;   // of the session bus; empty when there is none
  GVariant* parameters;  // the Notify arguments, owned
  std::function<void()> finished;
  std::function<void(const std::string&)> on_action{};  // set for a notification with actions
};

void end_delivery(Delivery* delivery) {
  g_variant_unref(delivery->parameters);
  if (delivery->finished) delivery->finished();
  delete delivery;
}

// A notification with actions that is still shown.
struct Watched {
  std::string server;  // the unique bus name that answered its Notify
  std::function<void(const std::string&)> on_action;
};

// What one connection knows, kept as the connection's object data: a reply or a signal that
// arrives late, even after the connection has been replaced, still finds it.
struct ConnectionState {
  guint subscription = 0;
  std::map<guint32, Watched> watched;  // by the server's notification id
  std::string server;                  // the unique name of the server that answered last
};

constexpr const char* kStateKey = "kestrelbox-notifications";

// A connection being opened, and the deliveries that wait for it.
struct Opening {
  std::vector<Delivery*> waiting;
};

// The one notification connection of the process, shared by every notification so that they
// cost no descriptor each. It is touched on the GUI thread's main loop only, where every step
// below runs, so this process-wide state needs no lock.
struct NotificationBus {
  std::string address;                    // of the connection open or being opened
  GDBusConnection* connection = nullptr;  // owned; null while none is open
  Opening* opening = nullptr;             // the attempt under way, if any
};

NotificationBus& notification_bus() {
  static NotificationBus bus;
  return bus;
}

ConnectionState& state_of(GDBusConnection* connection) {
  return *static_cast<ConnectionState*>(g_object_get_data(G_OBJECT(connection), kStateKey));
}

void delete_state(gpointer data) {
  delete static_cast<ConnectionState*>(data);
}

// Ends the watches of a connection that closed or was replaced; it is opened anew when the next
// notification comes. Safe to call more than once.
void forget_connection(GDBusConnection* connection) {
  ConnectionState& state = state_of(connection);
  if (state.subscription != 0) {
    g_dbus_connection_signal_unsubscribe(connection, state.subscription);
    state.subscription = 0;
  }
  state.watched.clear();
  NotificationBus& bus = notification_bus();
  if (bus.connection == connection) {
    bus.connection = nullptr;
    g_object_unref(connection);
  }
}

// The server's connection closing (it quit, the bus went) ends the watches that wait for it.
void on_connection_closed(GDBusConnection* connection, gboolean, GError*, gpointer) {
  forget_connection(connection);
}

// ActionInvoked (us) and NotificationClosed (uu) about a watched notification end its watch;
// the action then runs. A signal counts only from the server that gave the id, which is also
// the owner of the notification name: the match rule names that as the sender.
void on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* signal, GVariant* parameters, gpointer data) {
  auto& state = *static_cast<ConnectionState*>(data);
  guint32 id = 0;
  const gchar* key = nullptr;
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &key);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
  } else {
    return;
  }
  const auto found = state.watched.find(id);
  if (found == state.watched.end() || g_strcmp0(found->second.server.c_str(), sender) != 0) return;
  // Forgotten before the action runs, which may well send a notification of its own.
  const std::function<void(const std::string&)> on_action = std::move(found->second.on_action);
  state.watched.erase(found);
  if (key != nullptr && on_action) on_action(key);
}

// Watches a notification the server has given an id. A server of another name means the old
// one has gone: its notifications will report nothing more.
void watch(ConnectionState& state, guint32 id, const std::string& server,
           std::function<void(const std::string&)> on_action) {
  if (server != state.server) {
    std::erase_if(state.watched, [&](const auto& entry) { return entry.second.server != server; });
    state.server = server;
  }
  state.watched[id] = {.server = server, .on_action = std::move(on_action)};
}

void on_notify_replied(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = G_DBUS_CONNECTION(source);
  auto* delivery = static_cast<Delivery*>(data);
  GDBusMessage* reply =
      g_dbus_connection_send_message_with_reply_finish(connection, result, nullptr);
  // Errors are dropped; without actions, the server's notification id is of no use either.
  if (reply != nullptr && delivery->on_action && !g_dbus_connection_is_closed(connection) &&
      g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    GVariant* body = g_dbus_message_get_body(reply);
    const gchar* server = g_dbus_message_get_sender(reply);
    if (body != nullptr && server != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(body, "(u)", &id);
      watch(state_of(connection), id, server, std::move(delivery->on_action));
    }
  }
  if (reply != nullptr) g_object_unref(reply);
  end_delivery(delivery);
}

// Sent as a whole message, so that the reply names the server that gave the id.
void send_notify(GDBusConnection* connection, Delivery* delivery) {
  GDBusMessage* message =
      g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "Notify");
  g_dbus_message_set_body(message, delivery->parameters);
  g_dbus_connection_send_message_with_reply(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                            kReplyTimeoutMs, nullptr, nullptr, on_notify_replied,
                                            delivery);
  g_object_unref(message);
}

// Takes the new connection as the process's one, with the one signal watch that serves every
// notification. Watching before any Notify: the replies and the signals after them arrive in
// order.
void adopt(NotificationBus& bus, GDBusConnection* connection) {
  auto* state = new ConnectionState;
  g_object_set_data_full(G_OBJECT(connection), kStateKey, state, delete_state);
  state->subscription = g_dbus_connection_signal_subscribe(
      connection, kServerName, kServerInterface, nullptr, kServerPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, state, nullptr);
  g_signal_connect(connection, "closed", G_CALLBACK(on_connection_closed), nullptr);
  bus.connection = connection;
}

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Opening> opening(static_cast<Opening*>(data));
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  NotificationBus& bus = notification_bus();
  const bool current = bus.opening == opening.get();
  if (current) bus.opening = nullptr;
  if (connection == nullptr || !current) {
    // No bus there, or the session bus changed meanwhile: dropped, not retried.
    if (connection != nullptr) {
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    for (Delivery* delivery : opening->waiting) end_delivery(delivery);
    return;
  }
  adopt(bus, connection);
  for (Delivery* delivery : opening->waiting) send_notify(connection, delivery);
}

// Leaves the connection to another session bus than the one now in the environment.
void leave_bus(NotificationBus& bus) {
  if (bus.connection != nullptr) {
    GDBusConnection* old = bus.connection;
    g_dbus_connection_close(old, nullptr, nullptr, nullptr);
    forget_connection(old);
  }
  bus.opening = nullptr;  // the attempt finds itself replaced when it completes
}

gboolean begin_delivery(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  if (delivery->address.empty()) {
    end_delivery(delivery);
    return G_SOURCE_REMOVE;
  }
  NotificationBus& bus = notification_bus();
  if (bus.address != delivery->address) leave_bus(bus);
  if (bus.connection != nullptr && g_dbus_connection_is_closed(bus.connection)) {
    forget_connection(bus.connection);
  }
  if (bus.connection != nullptr) {
    send_notify(bus.connection, delivery);
  } else if (bus.opening != nullptr) {
    bus.opening->waiting.push_back(delivery);
  } else {
    bus.address = delivery->address;
    bus.opening = new Opening{.waiting = {delivery}};
    g_dbus_connection_new_for_address(
        delivery->address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_opened, bus.opening);
  }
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

std::string notification_icon(const std::string& icon_file) {
  return icon_file.empty() ? executable_file_name() : icon_file;
}

Facility notification_facility(std::function<void(std::function<void()>)> spawn,
                               std::string product_name, std::string icon_file) {
  Facility facility;
  facility.name = "notification";
  facility.commands["notify"] = [spawn, product_name, icon_file](InvokeRequest request,
                                                                 Responder respond) {
    Result<nlohmann::json> options = arg_object(request.body, "notify", "options");
    if (!options) {
      respond(Answer::failure(options.error()));
      return;
    }
    Notification notification{.app_name = executable_file_name(),
                              .app_icon = notification_icon(icon_file),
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
