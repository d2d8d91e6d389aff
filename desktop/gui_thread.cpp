// The GUI thread: the toolkit, tasks posted to it from other threads, and the worker pool.
#include <gtk/gtk.h>

#include "desktop/desktop_shell.h"

namespace kestrelbox {
namespace {

// Runs on the thread that owns the default main context. The task is one-shot: G_SOURCE_REMOVE
// stops GLib from calling it again, and GLib then calls free_task.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void run_pool_task(gpointer data, gpointer) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  // A thread pool has no destroy notify for its items, so the task pushed by spawn_on_worker_pool
  // is freed here once it has run.
  delete task;
}

}  // namespace

Status init_gui() {
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("failed to initialize GTK: cannot open display ") +
                 (display ? display : "(DISPLAY is not set)")};
  }
  return {};
}

void post_to_gui(std::function<void()> task) {
  // On a thread that already owns the default context the task runs before this returns; otherwise
  // it is queued for the loop.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), free_task);
}

std::shared_ptr<GObject> gui_owned_ref(gpointer object) {
  // The pointer may lose its last copy on a worker thread, so the deleter posts the unref instead
  // of doing it there.
  return {G_OBJECT(g_object_ref(object)),
          [](GObject* owned) { post_to_gui([owned] { g_object_unref(owned); }); }};
}

void spawn_on_worker_pool(std::function<void()> task) {
  // Created on first use; lives until the process ends.
  static GThreadPool* pool = g_thread_pool_new(
      run_pool_task, nullptr, static_cast<int>(g_get_num_processors()) * 2, FALSE, nullptr);
  g_thread_pool_push(pool, new std::function<void()>(std::move(task)), nullptr);
}

bool on_wayland_display() {
  GdkDisplay* display = gdk_display_get_default();
  // Comparing the type's name needs no Wayland-specific GDK header.
  return display != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

}  // namespace kestrelbox
