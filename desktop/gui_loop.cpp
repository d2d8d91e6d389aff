/*
 * Starts GTK, runs the main loop until an exit is requested, and moves work between threads.
 * init_gui() has to succeed before any window is made. Slow work goes to the worker pool, and
 * whatever touches GTK comes back through post_to_gui(). request_exit() leaves its status in the
 * shell, where run_event_loop() picks it up once the loop has stopped.
 */
#include <gtk/gtk.h>

#include <cstdlib>

#include "desktop/desktop_shell.h"
#include "desktop/downloads.h"
#include "desktop/tray_image_dir.h"

namespace kestrelbox {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// Runs after run_task, or alone if the source is removed unrun, so the task is freed either way.
void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void run_pool_task(gpointer data, gpointer) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  delete task;
}

}  // namespace

Status init_gui() {
  int argc = 0;
  char** argv = nullptr;
  // Unlike gtk_init, the check variant returns on failure and leaves the reporting to the caller.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("failed to initialize GTK: cannot open display ") +
                 (display ? display : "(DISPLAY is not set)")};
  }
  return {};
}

void post_to_gui(std::function<void()> task) {
  // On the thread that already runs the loop, the task runs at once, before this returns; from
  // other threads it is queued.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

std::shared_ptr<GObject> gui_owned_ref(gpointer object) {
  // The last holder may let go on any thread; the unref is posted to the GUI thread.
  return {G_OBJECT(g_object_ref(object)),
          [](GObject* owned) { post_to_gui([owned] { g_object_unref(owned); }); }};
}

void spawn_on_worker_pool(std::function<void()> task) {
  // Created on first use; lives until the process ends.
  static GThreadPool* pool = g_thread_pool_new(
      run_pool_task, nullptr, static_cast<int>(g_get_num_processors()) * 2, FALSE, nullptr);
  g_thread_pool_push(pool, new std::function<void()>(std::move(task)), nullptr);
}

int run_event_loop(DesktopShell& shell) {
  shell.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(shell.loop);
  return shell.exit_status;
}

bool on_wayland_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

void request_exit(DesktopShell& shell, int status) {
  shell.exit_status = status;
  // The application hears of the exit while the loop and the windows still exist.
  if (shell.lifecycle) shell.lifecycle->exiting();
  // Partial files would stay hidden in the user's folder for good.
  if (shell.downloads) end_downloads(*shell.downloads);
  for (const std::string& folder : shell.tray.image_folders) remove_tray_image_folder(folder);
  shell.tray.image_folders.clear();
  if (shell.loop && g_main_loop_is_running(shell.loop)) {
    g_main_loop_quit(shell.loop);
    return;
  }
  // Without a running loop there is nothing to return to, so the process ends here.
  std::exit(status);
}

}  // namespace kestrelbox
