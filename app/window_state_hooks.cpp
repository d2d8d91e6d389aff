#include "app/window_state_hooks.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "desktop/desktop_shell.h"
#include "desktop/window/gtk_state_window.h"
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
  // Source id of the pending timer; 0 means none, since GLib ids are greater than 0.
  guint timer = 0;
};

void arm_timer(const std::shared_ptr<RunningSave>& save);

gboolean on_save_due(gpointer data) {
  // A copy of the pointer, so the object outlives the timer's own heap-held reference, which goes
  // with the source.
  const std::shared_ptr<RunningSave> save = *static_cast<std::shared_ptr<RunningSave>*>(data);
  // Cleared first: this source ends on return, and arm_timer would otherwise try to remove it by
  // its id.
  save->timer = 0;
  const std::optional<steady_clock::time_point> due = save->schedule.due();
  if (!due) return G_SOURCE_REMOVE;
  const auto now = steady_clock::now();
  // When the due time still lies ahead, nothing is written and a new timer covers the remainder.
  if (now < *due) {
    arm_timer(save);
    return G_SOURCE_REMOVE;
  }
  // A failed write leaves the previous file; the next change or the exit tries again.
  (void)save_changed_window_state(*save->cache, save->windows);
  // Reported after a failed write too, and no timer is armed here, so a failure does not cause a
  // retry loop.
  save->schedule.written(now);
  return G_SOURCE_REMOVE;
}

void arm_timer(const std::shared_ptr<RunningSave>& save) {
  // At most one timer is pending: each change replaces it, because the due time may have shifted
  // either way.
  if (save->timer) g_source_remove(save->timer);
  save->timer = 0;
  const std::optional<steady_clock::time_point> due = save->schedule.due();
  if (!due) return;
  // Rounded up, so 1.2 ms left waits 2 ms; rounding down would wake too early and take an extra
  // turn. An overdue time gives a negative count, raised to 0 below, since -5 cast to an unsigned
  // 32-bit value would mean a wait of about 49 days.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - steady_clock::now());
  // The source owns a heap-allocated shared pointer, which its destroy callback deletes whether
  // the timer fires or is removed first.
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

struct WindowStateHooks::State {
  DesktopShell* shell;
  std::string label;
  std::shared_ptr<WindowStateCache> cache;
  StateWindowLookup windows;
  std::shared_ptr<RunningSave> running;
};

WindowStateHooks::WindowStateHooks(DesktopShell& shell) {
  std::shared_ptr<WindowStateCache> cache =
      load_window_state(window_state_path(shell.config->identifier, kWindowStateFileName));
  StateWindowLookup windows = make_state_window_lookup(shell);
  // The running save gets the same cache pointer as the facility and the hooks, so it writes what
  // they last recorded.
  state_ = std::make_shared<State>(
      State{&shell, shell.config->window.label, cache, windows,
            std::make_shared<RunningSave>(RunningSave{cache, windows, SaveSchedule(), 0})});
}

Facility WindowStateHooks::facility() const {
  return window_state_facility(state_->cache, state_->windows);
}

void WindowStateHooks::window_created() {
  std::unique_ptr<StateWindow> window = state_->windows(state_->label);
  if (!window) return;
  // Restoring comes before the watch, so the callbacks below are not yet attached while the saved
  // state is applied.
  apply_window_state(*state_->cache, state_->label, *window);
  watch_window_geometry(
      *state_->shell,
      [state = state_](PhysicalPosition position) {
        // Looked up afresh for each event, because the window may be gone by then; the cache is
        // then left alone, though a save is still scheduled.
        if (std::unique_ptr<StateWindow> moved = state->windows(state->label))
          on_window_moved(*state->cache, state->label, *moved, position);
        note_change(state->running, false);
      },
      [state = state_](PhysicalSize size) {
        if (std::unique_ptr<StateWindow> resized = state->windows(state->label))
          on_window_resized(*state->cache, state->label, *resized, size);
        note_change(state->running, false);
      });
}

void WindowStateHooks::close_requested() {
  if (std::unique_ptr<StateWindow> window = state_->windows(state_->label))
    on_window_close_requested(*state_->cache, state_->label, *window);
  // Marked urgent, unlike moves and resizes, and noted only after the cache has taken in the
  // window's state.
  note_change(state_->running, true);
}

void WindowStateHooks::exiting() {
  // Nothing can act on a failed save at exit: the previous file stays in place.
  (void)save_window_state(*state_->cache, state_->windows, state_flags::kAll);
}

}  // namespace kestrelbox
