// The tray: the configured entry of assembly and the tray icon with its menu.
#include "app/setup_tray.h"

#include "app/tray_menu.h"
#include "config/assets.h"
#include "desktop/desktop_shell.h"
#include "desktop/event_loop.h"
#include "desktop/tray/status_notifier_host.h"
#include "desktop/tray/tray_entry.h"
#include "desktop/window/window_presence.h"

namespace kestrelbox {
namespace {

class MainWindow : public TrayWindow {
 public:
  explicit MainWindow(DesktopShell& shell) : shell_(shell) {}
  bool exists() override { return shell_.window != nullptr; }
  void show() override { gtk_widget_show(GTK_WIDGET(shell_.window)); }
  void unminimize() override { gtk_window_deiconify(shell_.window); }
  void focus() override { gtk_window_present(shell_.window); }

 private:
  DesktopShell& shell_;
};

// What the menu's items act on; lives as long as the menu, that is the process.
struct MenuTarget {
  DesktopShell& shell;
  const AutostartSettings& autostart;
};

void on_item_activated(GtkMenuItem* item, gpointer data) {
  auto& target = *static_cast<MenuTarget*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tray-item-id"));
  MainWindow window(target.shell);
  TrayActions actions{window, target.autostart, [&target] { request_exit(target.shell, 0); }};
  handle_tray_menu(actions, id ? id : "");
}

Result<GtkMenu*> build_menu(MenuTarget& target) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return Error{"cannot create the tray menu"};
  for (const TrayMenuItem& entry : tray_menu_items()) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    if (!item) return Error{"cannot create the tray menu item " + entry.id};
    g_object_set_data_full(G_OBJECT(item), "tray-item-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &target);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  // Owned by the tray icon for the life of the process.
  g_object_ref_sink(menu);
  return GTK_MENU(menu);
}

}  // namespace

Status create_configured_tray_entry(DesktopShell& shell) {
  TrayEntrySpec spec;
  spec.id = shell.config->tray.id;
  spec.image = tray_image();
  return create_tray_entry(shell.tray, spec);
}

Status setup_tray(DesktopShell& shell, const AutostartSettings& autostart) {
  Result<GtkMenu*> menu = build_menu(*new MenuTarget{shell, autostart});
  if (!menu) return Error{menu.error()};
  TrayEntrySpec spec;
  spec.id = next_tray_id(shell.tray);
  spec.image = default_window_icon();
  spec.menu = *menu;
  // The indicator host offers the menu on every click and reports none, so the click handler
  // (handle_tray_click) has no event source here; menu on left click stays off.
  Status created = create_tray_entry(shell.tray, spec);
  if (!created) return created;
  // A window hidden to the tray would be out of reach without a host to show the icon.
  watch_status_notifier_host(shell.tray, [&shell] { bring_back_minimized(shell); });
  return {};
}

}  // namespace kestrelbox
