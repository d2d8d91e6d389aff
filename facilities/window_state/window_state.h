#pragma once
// Remembers the window's geometry between runs: the cache of records, loaded at start,
// applied when the window is created, kept current by its events and saved at exit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/dispatch.h"
#include "facilities/window_state/state_window.h"
#include "facilities/window_state/window_record.h"

namespace kestrelbox {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowStateCache {
  std::optional<std::string> path;  // none: no configuration directory, nothing is saved
  // Recursive: a window operation made under the lock may report an event on the same thread.
  std::recursive_mutex lock;
  WindowRecords records;
  std::string saved_text;  // the file's text as last read or written
  // The restore guard, set while a saved record is applied: the move and resize hooks only
  // look at it, so their events meanwhile change nothing and never wait.
  std::atomic<bool> restoring = false;
};

// The cache as the file at `path` gives it; empty for a missing or invalid file. Temporaries of
// the file that a process killed while writing it left beside it are removed.
std::shared_ptr<WindowStateCache> load_window_state(std::optional<std::string> path);

// Applies the saved record of `label` to the window, or records the window's current values
// when there is none (or it equals the default); shows and focuses it when it is to be shown.
Status restore_window_state(WindowStateCache& cache, const std::string& label, StateWindow& window,
                            std::uint32_t flags);

// The window-created hook: restore with all flags (its failure dropped), then make sure the
// label has a record.
void apply_window_state(WindowStateCache& cache, const std::string& label, StateWindow& window);

// The window-event hook.
void on_window_close_requested(WindowStateCache& cache, const std::string& label,
                               StateWindow& window);
void on_window_resized(WindowStateCache& cache, const std::string& label, StateWindow& window,
                       PhysicalSize size);
void on_window_moved(WindowStateCache& cache, const std::string& label, StateWindow& window,
                     PhysicalPosition position);

// Refreshes `record` from the window; fields stored before a failing query stay stored.
Status refresh_window_record(WindowRecord& record, StateWindow& window, std::uint32_t flags);

// Refreshes every record whose window still exists, then writes the whole cache through a
// temporary file renamed over the old one, so a failed save never destroys the previous file.
Status save_window_state(WindowStateCache& cache, const StateWindowLookup& windows,
                         std::uint32_t flags);

// The same with all flags, but writes nothing when the file would not change.
Status save_changed_window_state(WindowStateCache& cache, const StateWindowLookup& windows);

// True when the saved rectangle has a corner on the monitor.
bool touches_monitor(const WindowRecord& record, const Monitor& monitor);

// The facility "window-state": save_window_state, restore_state, filename.
Facility window_state_facility(std::shared_ptr<WindowStateCache> cache, StateWindowLookup windows);

}  // namespace kestrelbox
