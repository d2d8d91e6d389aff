// The tray host of the tray facility: page-made tray entries as AppIndicator entries, their
// menus built as GTK menus from the plain menu model.
#include "desktop/tray/gtk_tray_host.h"

#include <memory>

#include "desktop/desktop_shell.h"
#include "desktop/tray/tray_entry.h"
#include "facilities/builtin/tray_host.h"

namespace kestrelbox {
namespace {

void add_items(GtkMenuShell* shell, const MenuNode& menu) {
  for (const auto& item : menu.items) {
    GtkWidget* widget = nullptr;
    if (item->kind == MenuKind::Check) {
      widget = gtk_check_menu_item_new_with_label(item->text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
    } else {
      widget = gtk_menu_item_new_with_label(item->text.c_str());
    }
    gtk_widget_set_sensitive(widget, item->enabled);
    if (item->kind == MenuKind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      add_items(GTK_MENU_SHELL(submenu), *item);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

// Clicks reach no page: the menu shows what the page built, nothing more.
GtkMenu* gtk_menu_of(const MenuNode* menu) {
  GtkWidget* widget = gtk_menu_new();
  if (menu) add_items(GTK_MENU_SHELL(widget), *menu);
  g_object_ref_sink(widget);
  return GTK_MENU(widget);
}

class GtkTrayIcon : public TrayIcon {
 public:
  GtkTrayIcon(TrayState& tray, std::string id, GObject* indicator)
      : tray_(tray), library_(tray.appindicator), id_(std::move(id)), indicator_(indicator) {
    set_menu(nullptr);
  }
  ~GtkTrayIcon() override {
    // May run while the application is torn down: only the held library is used.
    release_indicator(library_, indicator_);
    if (menu_) g_object_unref(menu_);
  }
  Status set_icon(std::shared_ptr<const PixelImage> icon) override {
    if (!icon) return Error{"the tray icon " + id_ + " cannot be shown without an image"};
    RgbaImage image{
        icon->width, icon->height,
        std::string_view(reinterpret_cast<const char*>(icon->rgba.data()), icon->rgba.size())};
    return set_indicator_image(tray_, indicator_, id_, images_, image);
  }
  void set_title(const std::string& title) override {
    set_indicator_label(tray_, indicator_, title);
  }
  void set_tooltip(const std::string& tooltip) override {
    set_indicator_title(tray_, indicator_, tooltip);
  }
  void set_visible(bool visible) override { set_indicator_active(tray_, indicator_, visible); }
  void set_menu(std::shared_ptr<const MenuNode> menu) override {
    // An indicator always carries a menu; no menu is an empty one.
    GtkMenu* built = gtk_menu_of(menu.get());
    set_indicator_menu(tray_, indicator_, built);
    if (menu_) g_object_unref(menu_);
    menu_ = built;
  }

 private:
  TrayState& tray_;
  std::shared_ptr<AppIndicatorLibrary> library_;
  std::string id_;
  GObject* indicator_;
  IndicatorImages images_;
  GtkMenu* menu_ = nullptr;
};

class GtkTrayHost : public TrayHost {
 public:
  explicit GtkTrayHost(TrayState& tray) : tray_(tray) {}
  Result<std::unique_ptr<TrayIcon>> create(const std::string& id) override {
    Result<GObject*> indicator = create_indicator(tray_, id);
    if (!indicator) return Error{indicator.error()};
    return std::unique_ptr<TrayIcon>(std::make_unique<GtkTrayIcon>(tray_, id, *indicator));
  }

 private:
  TrayState& tray_;
};

}  // namespace

std::shared_ptr<TrayHost> make_tray_host(TrayState& tray) {
  return std::make_shared<GtkTrayHost>(tray);
}

}  // namespace kestrelbox
