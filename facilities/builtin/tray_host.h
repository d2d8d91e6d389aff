#pragma once
// What the tray facility needs of the desktop: a small interface that the GTK layer implements
// and tests fake. One TrayIcon is one published tray entry; destroying it takes it away.
#include <memory>
#include <string>

#include "base/result.h"
#include "facilities/builtin/menu_model.h"
#include "facilities/builtin/rgba_image.h"

namespace kestrelbox {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_icon(std::shared_ptr<const PixelImage> icon) = 0;  // null: no image
  virtual void set_title(const std::string& title) = 0;                 // empty: none
  virtual void set_tooltip(const std::string& tooltip) = 0;             // empty: none
  virtual void set_visible(bool visible) = 0;
  virtual void set_menu(std::shared_ptr<const MenuNode> menu) = 0;  // null: no menu
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual Result<std::unique_ptr<TrayIcon>> create(const std::string& id) = 0;
};

}  // namespace kestrelbox
