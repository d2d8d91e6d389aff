/*
 * Runs the update in two stages: a GUI-loop timer waits, then a worker task does the blocking
 * check, download and installation. Leftover files of earlier runs are removed by a separate
 * worker task queued at once. Both tasks run through the shared UpdaterWork, which also supplies
 * the quit signal for the transfers.
 */
#include "app/update_routine.h"

#include <glib.h>

#include <memory>
#include <string>

#include "desktop/desktop_shell.h"
#include "facilities/updater/install.h"
#include "facilities/updater/update_temp.h"

namespace kestrelbox {
namespace {

constexpr guint kStartDelayMs = 5000;

// Holds copies, because the timer fires long after start_update_routine has returned and its
// reference parameters may no longer be valid.
struct RoutineInput {
  UpdaterSettings settings;
  UpdaterIdentity identity;
  std::shared_ptr<UpdaterWork> work;
};

void print_line(std::FILE* stream, const std::string& line) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

}  // namespace

Status check_for_updates(const UpdaterSettings& settings, const UpdaterIdentity& identity,
                         UpdaterWork& work, std::FILE* out) {
  Result<ConfiguredUpdater> updater = build_updater(settings, identity);
  if (!updater) return Error{updater.error()};
  // Set before the first request, so that both the check and the download can notice the program
  // quitting.
  updater->quitting = work.quitting();
  Result<std::optional<AvailableUpdate>> found = check_for_update(*updater);
  if (!found) return Error{found.error()};
  // Two layers: a failed check is an error and was returned above, while an empty optional means
  // no newer version and counts as success.
  if (!found->has_value()) return {};
  const AvailableUpdate& update = **found;
  print_line(out, "Update available: " + update.version);
  Result<UpdateFile> file = download_update(
      update,
      [out](std::size_t length, std::optional<std::uint64_t> total) {
        // With a known total a line reads "Downloaded 4096 of Some(1048576)"; without one it ends
        // in "None".
        print_line(out, "Downloaded " + std::to_string(length) + " of " +
                            (total ? "Some(" + std::to_string(*total) + ")" : "None"));
      },
      [out] { print_line(out, "Download finished"); });
  if (!file) return Error{file.error()};
  // Installing through the work object gives the installer a quit watch. The lambda borrows locals
  // by reference, so it must finish before this function returns.
  return work.install(
      [&](QuitWatch& quit) { return install_update(update.install_target, *file, {}, &quit); });
}

void start_update_routine(const UpdaterSettings& settings, const UpdaterIdentity& identity,
                          std::shared_ptr<UpdaterWork> work) {
  // What a killed run left behind goes at once, not after the routine's wait.
  spawn_on_worker_pool([work, target = identity.install_target] {
    work->run([&] { remove_stale_update_files(update_temp_folders(target)); });
  });
  // The task above copied the pointer first; moving it here any earlier would hand that task an
  // empty one.
  auto* input = new RoutineInput{settings, identity, std::move(work)};
  // A main-loop timer: no thread sleeps while the routine waits.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kStartDelayMs,
      [](gpointer data) -> gboolean {
        // Copied out because GLib deletes the input once this callback has removed its source,
        // while the worker may still be using the data.
        RoutineInput routine = *static_cast<RoutineInput*>(data);
        spawn_on_worker_pool([routine] {
          routine.work->run([&] {
            Status done =
                check_for_updates(routine.settings, routine.identity, *routine.work, stdout);
            if (!done) print_line(stderr, "Update check failed: " + done.error());
          });
        });
        return G_SOURCE_REMOVE;
      },
      input, [](gpointer data) { delete static_cast<RoutineInput*>(data); });
}

}  // namespace kestrelbox
