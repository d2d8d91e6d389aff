/*
 * Loads the stored window state once and shares that cache between the facility's commands and the
 * application's window-created, close-request and exit callbacks. Moves, resizes and close
 * requests update the cache, then mark the save schedule as changed, which sets a one-shot GLib
 * timer. When the timer fires and the schedule's due time has come, the state is written. The exit
 * callback writes on its own, without asking the schedule.
 */
#include "src/lib/window_state_hooks.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "desktop/shell_app.h"
#include "facilities/window_state/save_schedule.h"
#include "facilities/window_state/window_state.h"

namespace kestrelbox {
namespace {

using std::chrono::steady_clock;

// The state written while the program runs, so that an end it does not see coming loses
// little; the write at exit stays the one that always happens.
struct RunningSave {
  std::shared_ptr<WindowStateCache> cache;
  StateWindowLookup windows;
  SaveSchedule schedule;
  // The GLib source id of the waiting timer; 0 when none is waiting.
  guint timer = 0;
};

void arm_timer(const std::shared_ptr<RunningSave>& save);

gboolean on_save_due(gpointer data) {
  const std::shared_ptr<RunningSave> save = *static_cast<std::shared_ptr<RunningSave>*>(data);
  // Cleared first, because this source ends by its return value; otherwise arm_timer below would
  // remove the source still running.
  save->timer = 0;
  const std::optional<steady_clock::time_point> due = save->schedule.due();
  if (!due) return G_SOURCE_REMOVE;
  const auto now = steady_clock::now();
  if (now < *due) {
    arm_timer(save);
    return G_SOURCE_REMOVE;
  }
  // A failed write leaves the previous file; the next change or the exit tries again.
  (void)save_changed_window_state(*save->cache, save->windows);
  save->schedule.written(now);
  return G_SOURCE_REMOVE;
}

void arm_timer(const std::shared_ptr<RunningSave>& save) {
  // A newer change replaces the waiting timer, so at most one is pending; removing it also frees
  // its pointer copy.
  if (save->timer) g_source_remove(save->timer);
  save->timer = 0;
  const std::optional<steady_clock::time_point> due = save->schedule.due();
  if (!due) return;
  // Rounded up so that the timer does not fire early: 1.2 ms left becomes 2 ms. A due time already
  // past gives a negative count, raised to 0 before the unsigned cast.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - steady_clock::now());
  save->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)), on_save_due,
      new std::shared_ptr<RunningSave>(save),
      [](gpointer data) { delete static_cast<std::shared_ptr<RunningSave>*>(data); });
}

void note_change(const std::shared_ptr<RunningSave>& save, bool urgent) {
  save->schedule.changed(steady_clock::now(), urgent);
  arm_timer(save);
}

}  // namespace

Facility window_state_facility_with_hooks(ShellApp& app) {
  std::shared_ptr<WindowStateCache> cache =
      load_window_state(window_state_path(app.config->identifier, kWindowStateFileName));
  StateWindowLookup windows = make_state_window_lookup(app);
  const std::string label = app.config->window.label;
  // The callbacks keep this plain pointer, so app must outlive them.
  ShellApp* app_ptr = &app;
  auto running = std::make_shared<RunningSave>(RunningSave{cache, windows, SaveSchedule(), 0});

  app.window_created_callbacks.push_back([app_ptr, cache, windows, label, running] {
    std::unique_ptr<StateWindow> window = windows(label);
    if (!window) return;
    // Applied before the geometry watch is registered, so the handlers below are not yet attached
    // meanwhile.
    apply_window_state(*cache, label, *window);
    watch_window_geometry(
        *app_ptr,
        [cache, windows, label, running](PhysicalPosition position) {
          // Looked up again at each event, since the window may be gone by then.
          if (std::unique_ptr<StateWindow> moved = windows(label))
            on_window_moved(*cache, label, *moved, position);
          note_change(running, false);
        },
        [cache, windows, label, running](PhysicalSize size) {
          if (std::unique_ptr<StateWindow> resized = windows(label))
            on_window_resized(*cache, label, *resized, size);
          note_change(running, false);
        });
  });
  app.close_request_callbacks.push_back([cache, windows, label, running] {
    if (std::unique_ptr<StateWindow> window = windows(label))
      on_window_close_requested(*cache, label, *window);
    note_change(running, true);
  });
  // Nothing can act on a failed save at exit: the previous file stays in place.
  app.exit_callbacks.push_back(
      [cache, windows] { (void)save_window_state(*cache, windows, state_flags::kAll); });
  return window_state_facility(cache, windows);
}

}  // namespace kestrelbox
