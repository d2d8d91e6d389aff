/*
 * Keeps trays in a map that tests can read: create adds an entry, and the setters of the returned
 * icon write into it. Destroying the icon erases the entry, so the map follows the icons'
 * lifetimes. Each icon refers back to its host, which must therefore outlive it.
 */
#pragma once
// A tray held in plain values, for the tray facility.
#include <map>
#include <memory>
#include <string>

#include "facilities/builtin/tray_host.h"

namespace kestrelbox {

struct FakeTray {
  std::shared_ptr<const PixelImage> icon{};
  std::string title{}, tooltip{};
  bool visible = true;
  std::shared_ptr<const MenuNode> menu{};
};

class FakeTrayHost : public TrayHost {
 public:
  std::map<std::string, FakeTray> trays;  // the published ones, by id
  std::string refusal;                    // when set, create fails with it

  Result<std::unique_ptr<TrayIcon>> create(const std::string& id) override {
    if (!refusal.empty()) return Error{refusal};
    // Creating an id again resets its entry to the defaults: visible, with no icon or menu.
    trays[id] = FakeTray{};
    return std::unique_ptr<TrayIcon>(std::make_unique<Icon>(*this, id));
  }

 private:
  class Icon : public TrayIcon {
   public:
    Icon(FakeTrayHost& host, std::string id) : host_(host), id_(std::move(id)) {}
    ~Icon() override { host_.trays.erase(id_); }
    Status set_icon(std::shared_ptr<const PixelImage> icon) override {
      tray().icon = std::move(icon);
      return {};
    }
    void set_title(const std::string& title) override { tray().title = title; }
    void set_tooltip(const std::string& tooltip) override { tray().tooltip = tooltip; }
    void set_visible(bool visible) override { tray().visible = visible; }
    void set_menu(std::shared_ptr<const MenuNode> menu) override { tray().menu = std::move(menu); }

   private:
    // Found by id on each call; operator[] would add a default entry for a missing id.
    FakeTray& tray() { return host_.trays[id_]; }
    FakeTrayHost& host_;
    std::string id_;
  };
};

}  // namespace kestrelbox
