/*
 * Keeps the tray state's host_present in step with the session bus and calls host_gone when a host
 * that was there disappears. Watching the watcher's bus name leads to a subscription to its
 * signals and a first read of its property; later signals either set the state at once or cause
 * another read. All of these paths end in set_host_present, and one HostWatch carries the
 * connection, subscription and query between the callbacks.
 */
#include "desktop/tray/status_notifier_host.h"

#include <gio/gio.h>

#include <utility>

#include "desktop/tray/tray_entry.h"

namespace kestrelbox {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

struct HostWatch {
  TrayState* tray = nullptr;
  std::function<void()> host_gone;
  GDBusConnection* connection = nullptr;  // while the watcher is on the bus
  guint host_signals = 0;
  GCancellable* query = nullptr;  // the pending property read
};

void set_host_present(HostWatch& watch, bool present) {
  // Only a change from present to absent counts, so a repeated "absent", or one before any host
  // was seen, calls nothing. The state is stored first, so the callback already finds host_present
  // false.
  const bool gone = watch.tray->host_present && !present;
  watch.tray->host_present = present;
  if (gone && watch.host_gone) watch.host_gone();
}

// Can be called in any state, also twice or before a watcher was ever seen: each member is checked
// and then reset. The subscription has to go before the reference to its connection is dropped.
void forget_watcher(HostWatch& watch) {
  if (watch.query) {
    g_cancellable_cancel(watch.query);
    g_object_unref(watch.query);
    watch.query = nullptr;
  }
  if (watch.connection) {
    if (watch.host_signals)
      g_dbus_connection_signal_unsubscribe(watch.connection, watch.host_signals);
    g_object_unref(watch.connection);
  }
  watch.connection = nullptr;
  watch.host_signals = 0;
}

void on_property_read(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Any failure other than cancellation, such as a timeout or a watcher without this property,
  // counts as no host.
  if (!reply) {
    // Cancelled: a newer read, or the watcher's departure, has the say.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      set_host_present(*static_cast<HostWatch*>(data), false);
    }
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The "(v)" reply type fixes only the outer shape; the value inside may have any type, so it is
  // checked before it is read as a boolean.
  set_host_present(
      *static_cast<HostWatch*>(data),
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void read_host_property(HostWatch& watch) {
  // At most one read counts. A query that has already finished is still held here, and cancelling
  // it then has no effect. Once cancelled, an unfinished one ends in on_property_read with the
  // cancelled error and leaves the state alone.
  if (watch.query) {
    g_cancellable_cancel(watch.query);
    g_object_unref(watch.query);
  }
  watch.query = g_cancellable_new();
  g_dbus_connection_call(
      watch.connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, watch.query, on_property_read, &watch);
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                    GVariant*, gpointer data) {
  auto& watch = *static_cast<HostWatch*>(data);
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
    // One registered host is enough, so no read is needed.
    set_host_present(watch, true);
  } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
    // Another host may still be there: the watcher knows.
    read_host_property(watch);
  }
}

void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                         gpointer data) {
  auto& watch = *static_cast<HostWatch*>(data);
  // The name can pass straight to a new owner. The old subscription is bound to the former owner's
  // unique name and would hear nothing from the new one.
  forget_watcher(watch);
  watch.connection = G_DBUS_CONNECTION(g_object_ref(connection));
  // Subscribe before reading, so that no change falls between the two.
  watch.host_signals = g_dbus_connection_signal_subscribe(
      connection, owner, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, &watch, nullptr);
  read_host_property(watch);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& watch = *static_cast<HostWatch*>(data);
  forget_watcher(watch);
  // Also runs at the start when nobody owns the name, or when the bus cannot be reached;
  // forget_watcher then finds nothing to release.
  set_host_present(watch, false);
}

}  // namespace

void watch_status_notifier_host(TrayState& tray, std::function<void()> host_gone) {
  // Lives as long as the process, like the application object.
  auto* watch = new HostWatch{&tray, std::move(host_gone)};
  // The watch is never ended and its id is not kept, so the pointer handed to the callbacks has to
  // stay valid throughout.
  g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                   on_watcher_appeared, on_watcher_vanished, watch, nullptr);
}

}  // namespace kestrelbox
