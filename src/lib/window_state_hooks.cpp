#include "src/lib/window_state_hooks.h"

#include "desktop/shell_app.h"
#include "facilities/window_state/window_state.h"

namespace kestrelbox {

Facility window_state_facility_with_hooks(ShellApp& app) {
  std::shared_ptr<WindowStateCache> cache =
      load_window_state(window_state_path(app.config->identifier, kWindowStateFileName));
  StateWindowLookup windows = make_state_window_lookup(app);
  const std::string label = app.config->window.label;
  ShellApp* app_ptr = &app;

  app.window_created_callbacks.push_back([app_ptr, cache, windows, label] {
    std::unique_ptr<StateWindow> window = windows(label);
    if (!window) return;
    apply_window_state(*cache, label, *window);
    watch_window_geometry(
        *app_ptr,
        [cache, windows, label](PhysicalPosition position) {
          if (std::unique_ptr<StateWindow> moved = windows(label))
            on_window_moved(*cache, label, *moved, position);
        },
        [cache, windows, label](PhysicalSize size) {
          if (std::unique_ptr<StateWindow> resized = windows(label))
            on_window_resized(*cache, label, *resized, size);
        });
  });
  app.close_request_callbacks.push_back([cache, windows, label] {
    if (std::unique_ptr<StateWindow> window = windows(label))
      on_window_close_requested(*cache, label, *window);
  });
  // Nothing can act on a failed save at exit: the previous file stays in place.
  app.exit_callbacks.push_back(
      [cache, windows] { (void)save_window_state(*cache, windows, state_flags::kAll); });
  return window_state_facility(cache, windows);
}

}  // namespace kestrelbox
