// The launcher's progress bar: com.canonical.Unity.LauncherEntry.Update signals on the session
// bus, which docks and panels that show progress listen for.
#include <cmath>

#include "desktop/downloads/downloads.h"

namespace kestrelbox {
namespace {

constexpr const char* kObjectPath = "/com/kestrelbox/desktop/LauncherEntry";

void emit_update(LauncherEntry& entry) {
  // Until the bus arrives, progress and visibility only wait in the entry; sent_permille stays
  // untouched, so the call from on_bus still sends the latest state.
  if (entry.bus == nullptr) return;
  // Rounding to thousandths limits the signals: 0.4237 and 0.4241 both give 424, so the second is
  // not sent. Hidden is -1 whatever the progress, which equals the initial sent_permille, so
  // nothing goes out before the first visible state.
  const int permille = entry.visible ? static_cast<int>(std::lround(entry.progress * 1000)) : -1;
  if (permille == entry.sent_permille) return;  // the launcher needs no repeats
  entry.sent_permille = permille;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(entry.progress));
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(entry.visible));
  g_dbus_connection_emit_signal(
      entry.bus, nullptr, kObjectPath, "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", entry.app_uri.c_str(), &properties), nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto& entry = *static_cast<LauncherEntry*>(data);
  // Without a session bus this is null, and every later update returns early.
  entry.bus = g_bus_get_finish(result, nullptr);
  emit_update(entry);
}

}  // namespace

void connect_launcher_entry(LauncherEntry& entry) {
  // The call is asynchronous and keeps a bare pointer, so the entry must outlive it.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, &entry);
}

void set_launcher_progress(LauncherEntry& entry, double progress, bool visible) {
  entry.progress = progress;
  entry.visible = visible;
  emit_update(entry);
}

}  // namespace kestrelbox
