#pragma once
// What the window and webview facilities need of the desktop: a small interface that the GTK
// layer implements (desktop/window/gtk_window_host.cpp) and tests fake. Positions and sizes are in
// physical pixels.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrelbox {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
};

enum class WindowFlag {
  AlwaysOnTop,
  Closable,
  Decorated,
  Enabled,
  Focused,
  Fullscreen,
  Maximizable,
  Maximized,
  Minimizable,
  Minimized,
  Resizable,
  Visible,
};

// One window and the webview it shows.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual std::string title() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<std::string> theme() const = 0;  // "light", "dark", or unknown
  virtual bool flag(WindowFlag flag) const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual void set_maximized(bool maximized) = 0;

  virtual std::string webview_label() const = 0;
  virtual PhysicalPosition webview_position() const = 0;  // within the window
  virtual PhysicalSize webview_size() const = 0;
  virtual void toggle_devtools() = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual std::vector<std::string> window_labels() const = 0;
  // Null when no window carries the label (any more).
  virtual std::unique_ptr<WindowView> window(const std::string& label) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual PhysicalPosition cursor_position() const = 0;
};

}  // namespace kestrelbox
