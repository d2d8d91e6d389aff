// The window and webview queries of the built-in facilities, answered by GTK for the window
// "main", and scripts run in its page.
#include "desktop/window/gtk_window_host.h"

#include <memory>
#include <string>

#include "desktop/desktop_shell.h"
#include "facilities/builtin/window_host.h"

namespace kestrelbox {
namespace {

// Answers queries about the window, webview, monitors and pointer by asking GTK and GDK anew on
// each call, and scales their logical pixels to physical ones by a whole factor. The host refers
// to the shell and gives out a view for the one configured label while the window exists; the view
// borrows the window and webview pointers, so it is meant for use while both live. Scripts take
// another path: they are posted to the GUI loop, and the webview and label are checked there, just
// before the script runs.
int physical(int logical, int scale) {
  return logical * scale;
}

// Geometry and work area are scaled by the monitor's own factor: 1920x1080 logical at scale 2
// gives 3840x2160. The work area leaves out space kept by panels and docks where the desktop
// reports it. GDK may know no model, and the name is then empty.
Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {.name = model ? model : "",
          .position = {physical(area.x, scale), physical(area.y, scale)},
          .size = {physical(area.width, scale), physical(area.height, scale)},
          .work_position = {physical(work.x, scale), physical(work.y, scale)},
          .work_size = {physical(work.width, scale), physical(work.height, scale)},
          .scale_factor = static_cast<double>(scale)};
}

// Dark when the application preference is set or the theme name ends in "-dark" in any letter
// case. "Adwaita-dark" has 12 characters, so the last 5 are compared from index 7. Without default
// settings the answer is light.
bool theme_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  std::string name = theme_name ? theme_name : "";
  // g_object_get hands over a copy of the string, which must be freed here; g_free accepts null.
  g_free(theme_name);
  const std::string suffix = "-dark";
  // The length test comes first because it keeps the subtraction from wrapping round on names
  // shorter than the suffix.
  return prefer_dark ||
         (name.size() > suffix.size() &&
          g_ascii_strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0);
}

class GtkWindowView : public WindowView {
 public:
  GtkWindowView(GtkWindow* window, WebKitWebView* webview, std::string label)
      : window_(window), webview_(webview), label_(std::move(label)) {}

  std::string title() const override {
    const char* title = gtk_window_get_title(window_);
    return title ? title : "";
  }
  PhysicalPosition inner_position() const override {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gdk_window()) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(window_, &x, &y);
    }
    return {physical(x, scale()), physical(y, scale())};
  }
  PhysicalPosition outer_position() const override {
    GdkRectangle frame = frame_extents();
    return {physical(frame.x, scale()), physical(frame.y, scale())};
  }
  PhysicalSize inner_size() const override {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return {physical(width, scale()), physical(height, scale())};
  }
  PhysicalSize outer_size() const override {
    GdkRectangle frame = frame_extents();
    return {physical(frame.width, scale()), physical(frame.height, scale())};
  }
  double scale_factor() const override { return scale(); }
  std::optional<std::string> theme() const override {
    return std::string(theme_is_dark() ? "dark" : "light");
  }
  bool flag(WindowFlag flag) const override {
    // No GdkWindow exists before the window is realised, and the state-based flags then read
    // false; the others are asked of the window itself.
    const GdkWindowState state =
        gdk_window() ? gdk_window_get_state(gdk_window()) : static_cast<GdkWindowState>(0);
    switch (flag) {
      case WindowFlag::AlwaysOnTop:
        return state & GDK_WINDOW_STATE_ABOVE;
      case WindowFlag::Closable:
        return gtk_window_get_deletable(window_);
      case WindowFlag::Decorated:
        return gtk_window_get_decorated(window_);
      case WindowFlag::Enabled:
        return gtk_widget_get_sensitive(GTK_WIDGET(window_));
      case WindowFlag::Focused:
        return gtk_window_is_active(window_);
      case WindowFlag::Fullscreen:
        return state & GDK_WINDOW_STATE_FULLSCREEN;
      // GTK 3 keeps no separate maximizable setting, so both flags give the resizable answer.
      case WindowFlag::Maximizable:
      case WindowFlag::Resizable:
        return gtk_window_get_resizable(window_);
      case WindowFlag::Maximized:
        return state & GDK_WINDOW_STATE_MAXIMIZED;
      // There is no minimizable property to ask either; a window with the normal type hint counts
      // as one that can be minimized.
      case WindowFlag::Minimizable:
        return gtk_window_get_type_hint(window_) == GDK_WINDOW_TYPE_HINT_NORMAL;
      case WindowFlag::Minimized:
        return state & GDK_WINDOW_STATE_ICONIFIED;
      case WindowFlag::Visible:
        return gtk_widget_get_visible(GTK_WIDGET(window_));
    }
    return false;
  }
  std::optional<Monitor> current_monitor() const override {
    GdkWindow* gdk = gdk_window();
    if (gdk == nullptr) return std::nullopt;
    // GDK picks the monitor that shows the largest part of the window, so a window across two
    // monitors still gets one answer.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (monitor == nullptr) return std::nullopt;
    return monitor_of(monitor);
  }
  void set_maximized(bool maximized) override {
    if (maximized) {
      gtk_window_maximize(window_);
    } else {
      gtk_window_unmaximize(window_);
    }
  }

  std::string webview_label() const override { return label_; }
  PhysicalPosition webview_position() const override {
    // The zeros matter: the translation stores nothing when it fails, for example while a widget
    // is unrealised, and the position then stays at the window's corner.
    int x = 0, y = 0;
    if (webview_ != nullptr) {
      gtk_widget_translate_coordinates(GTK_WIDGET(webview_), GTK_WIDGET(window_), 0, 0, &x, &y);
    }
    return {physical(x, scale()), physical(y, scale())};
  }
  PhysicalSize webview_size() const override {
    if (webview_ == nullptr) return {};
    return {physical(gtk_widget_get_allocated_width(GTK_WIDGET(webview_)), scale()),
            physical(gtk_widget_get_allocated_height(GTK_WIDGET(webview_)), scale())};
  }
  // Only where the build turned the inspector on; elsewhere it does nothing.
  void toggle_devtools() override {
    if (webview_ == nullptr) return;
    WebKitSettings* settings = webkit_web_view_get_settings(webview_);
    if (!webkit_settings_get_enable_developer_extras(settings)) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview_);
    // The inspector has a web view of its own only while it is loaded, which makes this the test
    // for open or closed.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  }

 private:
  GdkWindow* gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }
  int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  GdkRectangle frame_extents() const {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gdk_window()) {
      gdk_window_get_frame_extents(gdk, &frame);
    } else {
      // An unrealised window has no frame yet, so the position and size GTK holds are used, and
      // the outer size then equals the inner one.
      gtk_window_get_position(window_, &frame.x, &frame.y);
      gtk_window_get_size(window_, &frame.width, &frame.height);
    }
    return frame;
  }

  GtkWindow* window_;
  // May be null, and the webview methods allow for that; the window pointer must not be.
  WebKitWebView* webview_;
  std::string label_;
};

class GtkWindowHost : public WindowHost {
 public:
  explicit GtkWindowHost(DesktopShell& shell) : shell_(shell) {}

  std::vector<std::string> window_labels() const override {
    if (shell_.window == nullptr) return {};
    return {shell_.config->window.label};
  }
  std::unique_ptr<WindowView> window(const std::string& label) override {
    // A null view means there is no such window: either none exists now or the label is not the
    // configured one.
    if (shell_.window == nullptr || label != shell_.config->window.label) return nullptr;
    return std::make_unique<GtkWindowView>(shell_.window, shell_.webview, label);
  }
  std::vector<Monitor> monitors() const override { return display_monitors(); }
  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // The count is checked before asking for index 0, so a display with no monitors ends in an
    // empty answer.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);  // servers that name no primary one
    }
    if (monitor == nullptr) return std::nullopt;
    return monitor_of(monitor);
  }
  PhysicalPosition cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    // Each step passes null on, so one test of the pointer covers a missing display, seat or
    // device, and display is known to be set below it.
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return {};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // The factor belongs to the monitor under the pointer: logical (100, 50) at scale 2 becomes
    // (200, 100). Where no monitor is found the numbers stay as they are.
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {physical(x, scale), physical(y, scale)};
  }

 private:
  DesktopShell& shell_;
};

}  // namespace

// Shared with the window-state view, so both facilities describe monitors alike. The list follows
// GDK's index order and is empty without a display.
std::vector<Monitor> display_monitors() {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
      list.push_back(monitor_of(monitor));
  }
  return list;
}

// Shared ownership covers the host alone; it keeps a reference to the shell, which must outlive
// it.
std::shared_ptr<WindowHost> make_window_host(DesktopShell& shell) {
  return std::make_shared<GtkWindowHost>(shell);
}

void run_in_page(DesktopShell& shell, const std::string& webview_label, const std::string& script) {
  DesktopShell* shell_ptr = &shell;
  // Label and script are captured by value, as the caller's strings may be gone when the posted
  // step runs. The shell is captured by pointer and must still exist then.
  post_to_gui([shell_ptr, webview_label, script] {
    if (shell_ptr->webview == nullptr || webview_label != shell_ptr->config->window.label) return;
    // Length -1 means the script ends at its first NUL. The null world name selects the page's own
    // world, so the script sees the page's globals, and with no callback its result and errors are
    // dropped.
    webkit_web_view_evaluate_javascript(shell_ptr->webview, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace kestrelbox
