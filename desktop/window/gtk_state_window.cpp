// The window-state facility's view of the window "main": its geometry and display flags in
// physical pixels, and the configure events that report its moves and resizes.
#include "desktop/window/gtk_state_window.h"

#include <memory>
#include <optional>

#include "desktop/desktop_shell.h"
#include "desktop/window/gtk_window_host.h"

namespace kestrelbox {
namespace {

// Reads and changes the window through GTK, multiplying GTK's logical pixels by the current scale
// factor on the way out and dividing by it on the way in. A lookup builds a new view for each
// request, with the page's hold on full screen copied in at that moment. Separately, a watch on
// configure events remembers the last size and position and calls back just for values that
// differ. Views borrow the window pointer, so none may outlive the window.
class GtkStateWindow : public StateWindow {
 public:
  GtkStateWindow(GtkWindow* window, bool held_by_page)
      : window_(window), held_by_page_(held_by_page) {}

  Result<PhysicalSize> inner_size() override {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return PhysicalSize{width * scale(), height * scale()};
  }
  Result<PhysicalPosition> outer_position() override {
    int x = 0, y = 0;
    // Frame extents include the window manager's decorations but need a GdkWindow, which exists
    // once the window is realised. Until then GTK's own record of the position stands in.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gtk_window_get_position(window_, &x, &y);
    }
    return PhysicalPosition{x * scale(), y * scale()};
  }
  Result<bool> flag(WindowFlag flag) override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // Without a GdkWindow the state is empty, so maximized, minimized and full screen read false,
    // while visible and decorated still come from the widget.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    switch (flag) {
      case WindowFlag::Maximized:
        return (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      case WindowFlag::Minimized:
        return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      case WindowFlag::Fullscreen:
        return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      case WindowFlag::Visible:
        return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
      case WindowFlag::Decorated:
        return gtk_window_get_decorated(window_) != FALSE;
      // An error rather than false, so that a caller can tell an unsupported flag, such as
      // Focused, from one that is off.
      default:
        return Error{"the window state has no such flag"};
    }
  }
  Result<std::vector<Monitor>> monitors() override { return display_monitors(); }
  bool held_by_page() override { return held_by_page_; }
  bool reports_position() override { return !on_wayland_display(); }

  Status set_decorated(bool decorated) override {
    gtk_window_set_decorated(window_, decorated);
    return {};
  }
  // The default gravity places the frame's top-left corner, the position that was saved.
  Status set_outer_position(PhysicalPosition position) override {
    gtk_window_move(window_, position.x / scale(), position.y / scale());
    return {};
  }
  Status set_inner_size(PhysicalSize size) override {
    const int width = size.width / scale();
    const int height = size.height / scale();
    // Checked after the division, since GTK takes only positive sizes: at scale 2 a width of 1
    // becomes 0 and is refused. An odd width of 801 becomes 400 and reads back as 800.
    if (width <= 0 || height <= 0) {
      return Error{"invalid window size " + std::to_string(size.width) + "x" +
                   std::to_string(size.height)};
    }
    gtk_window_resize(window_, width, height);
    return {};
  }
  Status maximize() override {
    gtk_window_maximize(window_);
    return {};
  }
  Status set_fullscreen(bool fullscreen) override {
    if (fullscreen) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    return {};
  }
  Status show_and_focus() override {
    gtk_window_present(window_);
    return {};
  }

 private:
  int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

  GtkWindow* window_;
  bool held_by_page_;
};

struct GeometryWatch {
  std::function<void(PhysicalPosition)> moved;
  std::function<void(PhysicalSize)> resized;
  // Both start empty, and an empty optional equals no value, so the first configure event reports
  // size and position alike.
  std::optional<PhysicalPosition> position;
  std::optional<PhysicalSize> size;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto& watch = *static_cast<GeometryWatch*>(data);
  GtkStateWindow window(GTK_WINDOW(widget), false);
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalSize size{event->width * scale, event->height * scale};
  // Taken from the view, not from the event, so that moved reports the same frame corner as
  // outer_position, which always holds a value here.
  const PhysicalPosition position = *window.outer_position();
  if (size != watch.size) {
    watch.size = size;
    watch.resized(size);
  }
  if (position != watch.position) {
    watch.position = position;
    watch.moved(position);
  }
  // FALSE lets GTK's own configure handling run after this handler; TRUE would stop it.
  return FALSE;
}

}  // namespace

StateWindowLookup make_state_window_lookup(DesktopShell& shell) {
  DesktopShell* shell_ptr = &shell;
  return [shell_ptr](const std::string& label) -> std::unique_ptr<StateWindow> {
    // Tested on each lookup, so the shell must outlive the returned function, but the window may
    // come later or go.
    if (shell_ptr->window == nullptr || label != shell_ptr->config->window.label) return nullptr;
    return std::make_unique<GtkStateWindow>(shell_ptr->window, shell_ptr->full_screen.page);
  };
}

void watch_window_geometry(DesktopShell& shell, std::function<void(PhysicalPosition)> moved,
                           std::function<void(PhysicalSize)> resized) {
  if (shell.window == nullptr) return;
  // The signal connection owns the watch: the closure's destroy notice deletes it when the handler
  // is disconnected or the window is finalised.
  auto* watch = new GeometryWatch{std::move(moved), std::move(resized), {}, {}};
  g_signal_connect_data(
      shell.window, "configure-event", G_CALLBACK(on_configure), watch,
      [](gpointer data, GClosure*) { delete static_cast<GeometryWatch*>(data); }, GConnectFlags{});
}

}  // namespace kestrelbox
