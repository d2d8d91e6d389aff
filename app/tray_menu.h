#pragma once
// The tray menu's items and what they do, over a small window interface so that the actions can
// run without a display.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "facilities/autostart/autostart.h"

namespace kestrelbox {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

// "open", "autostart", "quit" with their labels, in menu order.
const std::vector<TrayMenuItem>& tray_menu_items();

// The window "main" as the tray sees it. Every operation may fail silently.
class TrayWindow {
 public:
  virtual ~TrayWindow() = default;
  virtual bool exists() = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
};

struct TrayActions {
  TrayWindow& window;
  AutostartSettings autostart;
  std::function<void()> quit;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, middle, right };
enum class ButtonState { pressed, released };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
  double x = 0;
  double y = 0;
};

// Acts on the three item ids; any other id is ignored.
void handle_tray_menu(const TrayActions& actions, std::string_view item_id);
// Only a released left click acts, as "open" does.
void handle_tray_click(const TrayActions& actions, const TrayEvent& event);
// Switches start-at-login; an unreadable state counts as off, failures are ignored.
void toggle_autostart(const AutostartSettings& settings);

}  // namespace kestrelbox
