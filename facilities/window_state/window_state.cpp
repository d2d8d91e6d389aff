/*
 * Carries window geometry from the state file to the window and back. load_window_state fills the
 * cache, a restore pushes one record into its window, the event hooks copy later values into the
 * records, and save_records refreshes them from live windows before writing the text. Restores,
 * hooks and saves take the cache's lock before they touch a record, while the restoring flag is
 * read without it. The facility's commands check their arguments and then go through the same
 * functions.
 */
#include "facilities/window_state/window_state.h"

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "bridge/args.h"

namespace kestrelbox {
namespace {

using namespace state_flags;

// Clears the restore guard when the restore ends, however it ends.
struct RestoreGuard {
  explicit RestoreGuard(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~RestoreGuard() { flag_ = false; }
  // A reference to the cache's own flag, so the cache must outlive the guard.
  std::atomic<bool>& flag_;
};

// A failed query counts as "no".
bool flag_or_false(StateWindow& window, WindowFlag flag) {
  Result<bool> value = window.flag(flag);
  return value && *value;
}

// Stops at the first window operation that fails; the rest is skipped.
Status apply_record(const WindowRecord& record, StateWindow& window, std::uint32_t flags) {
  // Position and size go in before maximizing and full screen, because they describe the window in
  // its normal state.
  if (flags & kDecorations) {
    if (Status done = window.set_decorated(record.decorated); !done) return done;
  }
  if (flags & kPosition) {
    Result<std::vector<Monitor>> monitors = window.monitors();
    if (!monitors) return Error{monitors.error()};
    // A maximized record holds the maximized corner in x and y and the normal place in prev. A
    // window at (300,200) that was maximized to (0,0) is therefore put back at (300,200) before it
    // is maximized again.
    const PhysicalPosition target = record.maximized
                                        ? PhysicalPosition{record.prev_x, record.prev_y}
                                        : PhysicalPosition{record.x, record.y};
    // When no monitor holds a corner of the record, for instance after a display was unplugged, no
    // move is made and the window stays where it was placed. A record that touches two monitors
    // sets the same target twice.
    for (const Monitor& monitor : *monitors) {
      if (!touches_monitor(record, monitor)) continue;
      if (Status done = window.set_outer_position(target); !done) return done;
    }
  }
  if (flags & kSize) {
    const PhysicalSize size{static_cast<int>(record.width), static_cast<int>(record.height)};
    if (Status done = window.set_inner_size(size); !done) return done;
  }
  // Maximizing is one-way: a record that is not maximized leaves the window's state alone, whereas
  // full screen below is set either way.
  if ((flags & kMaximized) && record.maximized) {
    if (Status done = window.maximize(); !done) return done;
  }
  if (flags & kFullscreen) {
    if (Status done = window.set_fullscreen(record.fullscreen); !done) return done;
  }
  return {};
}

// Stores one display flag of the window in `field` when `bit` is among `flags`.
Status read_flag(StateWindow& window, std::uint32_t flags, std::uint32_t bit, WindowFlag flag,
                 bool& field) {
  // A bit that was not asked for counts as success and leaves the field's earlier value.
  if (!(flags & bit)) return {};
  Result<bool> value = window.flag(flag);
  if (!value) return Error{value.error()};
  field = *value;
  return {};
}

// Starts from the defaults, so fields outside `flags`, and prev_x and prev_y in any case, keep
// them. Unlike refresh_window_record, one failing query discards everything read so far.
Result<WindowRecord> current_record(StateWindow& window, std::uint32_t flags) {
  WindowRecord record;
  if (flags & kSize) {
    Result<PhysicalSize> size = window.inner_size();
    if (!size) return Error{size.error()};
    record.width = static_cast<std::uint32_t>(size->width);
    record.height = static_cast<std::uint32_t>(size->height);
  }
  if (flags & kPosition) {
    Result<PhysicalPosition> position = window.outer_position();
    if (!position) return Error{position.error()};
    record.x = position->x;
    record.y = position->y;
  }
  // The tuples carry pointers into the record, so read_flag stores straight into its fields.
  for (const auto& [bit, flag, field] :
       {std::tuple{kMaximized, WindowFlag::Maximized, &record.maximized},
        std::tuple{kVisible, WindowFlag::Visible, &record.visible},
        std::tuple{kDecorations, WindowFlag::Decorated, &record.decorated},
        std::tuple{kFullscreen, WindowFlag::Fullscreen, &record.fullscreen}}) {
    if (Status done = read_flag(window, flags, bit, flag, *field); !done)
      return Error{done.error()};
  }
  return record;
}

Status write_text(const std::string& path, const std::string& text) {
  std::error_code error;
  // A directory that already exists is no error here, so this also serves every later save.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return Error{error.message()};
  // GLib writes a temporary file beside the target and renames it over the old one.
  GError* failure = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &failure)) {
    // The message has to be taken before g_error_free releases it.
    Error written{failure->message};
    g_error_free(failure);
    return written;
  }
  return {};
}

// GLib writes "{file}.XXXXXX" and renames it within moments; one that has stood this long
// belongs to a write that never finished.
constexpr std::int64_t kUnfinishedWriteSeconds = 60;

// Matches names by form and age only. With the file ".window-state.json", the name
// ".window-state.json.A1B2C3" qualifies, while ".window-state.json.bak" has too few characters
// after the dot and stays.
void remove_unfinished_writes(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".";
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  // With the error code given, a missing or unreadable directory makes an empty range instead of
  // throwing, as on a first run.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::error_code ignored;
    // is_regular_file follows links, so a link to a regular file needs the second test to be left
    // alone.
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    const auto written = entry.last_write_time(ignored);
    // A file whose age cannot be read is kept, and so is a young one, which another process may
    // still be writing: 59 seconds stays, 60 goes.
    if (ignored || now - written < std::chrono::seconds(kUnfinishedWriteSeconds)) continue;
    std::filesystem::remove(entry.path(), ignored);
  }
}

Result<std::uint32_t> state_flags_arg(const Body& body, const std::string& cmd) {
  Result<std::uint32_t> flags = arg_u32(body, cmd, "flags");
  // 63 is the largest value accepted and 64 the first refused; 0 passes and selects nothing.
  if (flags && (*flags & ~kAll) != 0) {
    return Error{"Invalid state flags bits: " + std::to_string(*flags)};
  }
  return flags;
}

}  // namespace

std::shared_ptr<WindowStateCache> load_window_state(std::optional<std::string> path) {
  auto cache = std::make_shared<WindowStateCache>();
  cache->path = std::move(path);
  if (!cache->path) return cache;
  remove_unfinished_writes(*cache->path);
  gchar* contents = nullptr;
  gsize length = 0;
  // The path stays in the cache even when the file cannot be read, so a later save can create it.
  if (!g_file_get_contents(cache->path->c_str(), &contents, &length, nullptr)) return cache;
  std::string text(contents, length);
  g_free(contents);
  Result<WindowRecords> records = parse_window_records(text);
  if (records) cache->records = std::move(*records);
  // Kept even when parsing failed, because it stands for what is on disk: the next changed save
  // compares against the file's real content.
  cache->saved_text = std::move(text);
  return cache;
}

bool touches_monitor(const WindowRecord& record, const Monitor& monitor) {
  // Wide sums: a huge saved size must not wrap around onto a monitor.
  const std::int64_t left = record.x;
  const std::int64_t top = record.y;
  // With x = 100 and a width of 4294967295 this gives 4294967395, where a 32-bit sum would wrap to
  // 99 and land on a monitor.
  const std::int64_t right = left + record.width;
  const std::int64_t bottom = top + record.height;
  // The far edges are exclusive: a monitor at 0 with width 1920 covers 0 to 1919, so a corner at
  // 1920 belongs to its neighbour.
  const auto covered = [&](std::int64_t px, std::int64_t py) {
    return monitor.position.x <= px && px < std::int64_t{monitor.position.x} + monitor.size.width &&
           monitor.position.y <= py && py < std::int64_t{monitor.position.y} + monitor.size.height;
  };
  return covered(left, top) || covered(right, top) || covered(left, bottom) ||
         covered(right, bottom);
}

Status restore_window_state(WindowStateCache& cache, const std::string& label, StateWindow& window,
                            std::uint32_t flags) {
  // Declared before the lock and so destroyed after it: the flag is up before the wait for the
  // lock and goes down only once the lock is released.
  RestoreGuard guard(cache.restoring);
  std::lock_guard lock(cache.lock);
  bool show = true;
  const auto saved = cache.records.find(label);
  // A record equal to the default counts as nothing saved. apply_window_state leaves such a
  // placeholder when a restore fails, and applying it would ask for a size of 0 by 0.
  if (saved != cache.records.end() && saved->second != WindowRecord{}) {
    if (Status applied = apply_record(saved->second, window, flags); !applied) return applied;
    // Only a saved record can keep the window hidden; a window without one is shown even if it is
    // invisible now.
    show = saved->second.visible;
  } else {
    Result<WindowRecord> current = current_record(window, flags);
    if (!current) return Error{current.error()};
    cache.records[label] = *current;
  }
  if ((flags & kVisible) && show) return window.show_and_focus();
  return {};
}

void apply_window_state(WindowStateCache& cache, const std::string& label, StateWindow& window) {
  restore_window_state(cache, label, window, kAll);
  std::lock_guard lock(cache.lock);
  // Leaves an existing record untouched. The hooks skip labels without a record and saves walk
  // only the records, so a window without an entry would never be remembered.
  cache.records.try_emplace(label);
}

Status refresh_window_record(WindowRecord& record, StateWindow& window, std::uint32_t flags) {
  if (window.held_by_page()) return {};
  bool maximized = false;
  bool minimized = false;
  // Size and position need this answer as well, since those of a maximized window must not replace
  // the normal ones.
  if (flags & (kSize | kPosition | kMaximized)) {
    Result<bool> value = window.flag(WindowFlag::Maximized);
    if (!value) return Error{value.error()};
    maximized = *value;
  }
  if (flags & (kSize | kPosition)) {
    Result<bool> value = window.flag(WindowFlag::Minimized);
    if (!value) return Error{value.error()};
    minimized = *value;
  }
  // Stored only after both queries above succeeded, so a failure there leaves the record entirely
  // unchanged.
  if (flags & kMaximized) record.maximized = maximized;
  for (const auto& [bit, flag, field] :
       {std::tuple{kFullscreen, WindowFlag::Fullscreen, &record.fullscreen},
        std::tuple{kDecorations, WindowFlag::Decorated, &record.decorated},
        std::tuple{kVisible, WindowFlag::Visible, &record.visible}}) {
    if (Status done = read_flag(window, flags, bit, flag, *field); !done) return done;
  }
  const bool normal = !maximized && !minimized;
  if ((flags & kSize) && normal) {
    Result<PhysicalSize> size = window.inner_size();
    if (!size) return Error{size.error()};
    // An empty size is passed over and the last usable one kept.
    if (size->width > 0 && size->height > 0) {
      record.width = static_cast<std::uint32_t>(size->width);
      record.height = static_cast<std::uint32_t>(size->height);
    }
  }
  // Only x and y are refreshed; shifting the old place into prev is left to on_window_moved.
  if ((flags & kPosition) && normal && window.reports_position()) {
    Result<PhysicalPosition> position = window.outer_position();
    if (!position) return Error{position.error()};
    record.x = position->x;
    record.y = position->y;
  }
  return {};
}

void on_window_close_requested(WindowStateCache& cache, const std::string& label,
                               StateWindow& window) {
  std::lock_guard lock(cache.lock);
  const auto record = cache.records.find(label);
  // The status is dropped: what was read before a failing query is kept, and the other fields hold
  // their earlier values.
  if (record != cache.records.end()) refresh_window_record(record->second, window, kAll);
}

void on_window_resized(WindowStateCache& cache, const std::string& label, StateWindow& window,
                       PhysicalSize size) {
  if (cache.restoring || window.held_by_page()) return;
  // While minimized or maximized, the reported size is not the normal one, so the record keeps
  // what it had.
  if (flag_or_false(window, WindowFlag::Minimized) || flag_or_false(window, WindowFlag::Maximized))
    return;
  std::lock_guard lock(cache.lock);
  const auto record = cache.records.find(label);
  if (record == cache.records.end()) return;
  record->second.width = static_cast<std::uint32_t>(size.width);
  record->second.height = static_cast<std::uint32_t>(size.height);
}

void on_window_moved(WindowStateCache& cache, const std::string& label, StateWindow& window,
                     PhysicalPosition position) {
  if (cache.restoring || window.held_by_page() || !window.reports_position()) return;
  if (flag_or_false(window, WindowFlag::Minimized)) return;
  const bool maximized = flag_or_false(window, WindowFlag::Maximized);
  const bool fullscreen = flag_or_false(window, WindowFlag::Fullscreen);
  std::lock_guard lock(cache.lock);
  const auto record = cache.records.find(label);
  if (record == cache.records.end()) return;
  WindowRecord& current = record->second;
  // prev keeps the normal place while the window is maximized or full screen: only the move that
  // leaves the normal place shifts it there. Later moves of the maximized window (the window
  // manager reports several, and a start restores it maximized) must not put the corner there.
  const bool was_normal = !current.maximized && !current.fullscreen;
  // A window at (300,200) is maximized and reports (0,0): prev becomes (300,200). A second report
  // of (0,27) finds the record maximized and leaves prev alone. Back in the normal state at
  // (300,200), the second condition holds and prev takes (0,27), until the next move shifts
  // (300,200) there.
  if (was_normal || (!maximized && !fullscreen)) {
    current.prev_x = current.x;
    current.prev_y = current.y;
  }
  current.x = position.x;
  current.y = position.y;
  // Stored last, because was_normal must describe the state before this move; the next move reads
  // these values.
  current.maximized = maximized;
  current.fullscreen = fullscreen;
}

namespace {

// The lock is held from the first refresh to the end of the write, so two saves cannot interleave
// and the text matches the records.
Status save_records(WindowStateCache& cache, const StateWindowLookup& windows, std::uint32_t flags,
                    bool even_unchanged) {
  std::lock_guard lock(cache.lock);
  for (auto& [label, record] : cache.records) {
    std::unique_ptr<StateWindow> window = windows(label);
    // The record of a window that is gone is kept as last known and still written.
    if (!window) continue;
    // One failing refresh ends the save before the file is touched.
    if (Status refreshed = refresh_window_record(record, *window, flags); !refreshed)
      return refreshed;
  }
  // Tested after the refresh, so the records are brought up to date even when there is nowhere to
  // write them.
  if (!cache.path) return Error{"no configuration directory for the window state"};
  std::string text = window_records_text(cache.records);
  if (!even_unchanged && cache.saved_text == text) return {};
  Status written = write_text(*cache.path, text);
  // Updated only on success; after a failed write the texts still differ and the next changed save
  // tries again.
  if (written) cache.saved_text = std::move(text);
  return written;
}

}  // namespace

Status save_window_state(WindowStateCache& cache, const StateWindowLookup& windows,
                         std::uint32_t flags) {
  // Writing even unchanged text puts back a file that was deleted since the last save.
  return save_records(cache, windows, flags, true);
}

Status save_changed_window_state(WindowStateCache& cache, const StateWindowLookup& windows) {
  return save_records(cache, windows, state_flags::kAll, false);
}

Facility window_state_facility(std::shared_ptr<WindowStateCache> cache, StateWindowLookup windows) {
  Facility facility;
  facility.name = "window-state";
  // The handlers hold their own shared pointer, so the cache lives as long as they do.
  facility.commands["save_window_state"] = [cache, windows](InvokeRequest request,
                                                            Responder respond) {
    Result<std::uint32_t> flags = state_flags_arg(request.body, "save_window_state");
    if (!flags) return respond(Answer::failure(flags.error()));
    respond(Answer::of(save_window_state(*cache, windows, *flags)));
  };
  facility.commands["restore_state"] = [cache, windows](InvokeRequest request, Responder respond) {
    Result<std::string> label = arg_string(request.body, "restore_state", "label");
    if (!label) return respond(Answer::failure(label.error()));
    Result<std::uint32_t> flags = state_flags_arg(request.body, "restore_state");
    if (!flags) return respond(Answer::failure(flags.error()));
    // Looked up only after both arguments passed, so a malformed request never reaches a window.
    std::unique_ptr<StateWindow> window = windows(*label);
    if (!window) return respond(Answer::failure("Couldn't find window with label: " + *label));
    respond(Answer::of(restore_window_state(*cache, *label, *window, *flags)));
  };
  facility.commands["filename"] = [](InvokeRequest, Responder respond) {
    // dump() adds the quotes that make the name a JSON string.
    respond(Answer::json(nlohmann::json(kWindowStateFileName).dump()));
  };
  return facility;
}

}  // namespace kestrelbox
