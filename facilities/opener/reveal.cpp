#include "facilities/opener/reveal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "base/system.h"
#include "base/text.h"

namespace kestrelbox {
namespace {

constexpr int kReplyTimeoutMs = 10000;

// Takes ownership of `error`: the message is copied out before the free, so the caller must not
// use the pointer again.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A connection of our own, closed after use, so nothing is shared with other threads' buses.
Result<GDBusConnection*> open_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return Error{take_error(error)};
  // The message bus flag makes GLib register with the bus daemon during the connect; without it
  // the connection would have no bus name and calls to named services would not work.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) return Error{take_error(error)};
  return connection;
}

Result<std::string> file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string text = uri;
  g_free(uri);
  return text;
}

Status show_items(GDBusConnection* connection, const std::vector<std::string>& paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) {
    // A GVariant string has to be valid UTF-8, hence the conversion before the URI is added.
    g_variant_builder_add(&uris, "s", utf8_lossy(*file_uri(path)).c_str());
  }
  GError* error = nullptr;
  // g_variant_new consumes the builder, and the call takes over the floating variant it returns,
  // so neither is freed here on success or failure.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kReplyTimeoutMs, nullptr, &error);
  if (reply == nullptr) return Error{take_error(error)};
  g_variant_unref(reply);
  return {};
}

// The portal takes the file as a descriptor, not a name: it may run outside our sandbox.
Status open_directory(GDBusConnection* connection, const std::string& path) {
  // O_PATH yields a handle that names the file without opening it for reading, so no read
  // permission on the file itself is needed.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  // The 0 in the "h" position is an index into `fds`, not a descriptor number.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.OpenURI", "OpenDirectory",
      g_variant_new("(sha{sv})", "", 0, &options), nullptr, G_DBUS_CALL_FLAGS_NONE, kReplyTimeoutMs,
      fds, nullptr, nullptr, &error);
  g_object_unref(fds);
  if (reply == nullptr) return Error{take_error(error)};
  g_variant_unref(reply);
  return {};
}

}  // namespace

Status reveal_items(const std::vector<std::string>& paths) {
  if (paths.empty()) return Error{"Failed to reveal items: no paths were given"};
  for (const std::string& path : paths) {
    if (::access(path.c_str(), F_OK) != 0) {
      return Error{"Failed to reveal " + utf8_lossy(path) + ": " + os_error_text(errno)};
    }
  }
  Result<GDBusConnection*> connection = open_session_bus();
  if (!connection) return Error{"Failed to reveal items: " + connection.error()};
  Status shown = show_items(*connection, paths);
  if (!shown) {
    Status opened = open_directory(*connection, paths.front());
    if (!opened) {
      shown = Error{"Failed to reveal items: " + shown.error() + "; " + opened.error()};
    } else {
      // The portal's success replaces the first error; when both ways fail, the text carries both
      // reasons.
      shown = {};
    }
  }
  g_dbus_connection_close_sync(*connection, nullptr, nullptr);
  g_object_unref(*connection);
  return shown;
}

}  // namespace kestrelbox
