#include "desktop/downloads/network_process.h"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/desktop_shell.h"
#include "desktop/downloads/downloads.h"

namespace kestrelbox {
namespace {

constexpr const char* kNetworkProcessName = "WebKitNetworkPr";  // as the kernel shortens it

std::string read_text(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// The engine starts its network process as a child of ours; the kernel has no list of a
// process's children here, so each process's parent is read.
int find_network_process() {
  const int self = ::getpid();
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) return 0;
  int found = 0;
  while (const char* name = g_dir_read_name(proc)) {
    if (!g_ascii_isdigit(name[0])) continue;
    const std::string stat = read_text(std::string("/proc/") + name + "/stat");
    const std::size_t name_start = stat.find('(');
    const std::size_t name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %*c %d", &parent) != 1 || parent != self)
      continue;
    if (stat.compare(name_start + 1, name_end - name_start - 1, kNetworkProcessName) == 0) {
      found = std::atoi(name);
      break;
    }
  }
  g_dir_close(proc);
  return found;
}

gboolean on_network_process_ended(gint, GIOCondition, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  NetworkProcessWatch& watch = shell.network_process;
  std::fprintf(stderr, "The engine's network process (%d) ended\n", watch.pid);
  ::close(watch.pidfd);
  watch = {};
  if (shell.downloads) fail_downloads_of_ended_network_process(*shell.downloads);
  return G_SOURCE_REMOVE;
}

void on_load_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) watch_network_process(*static_cast<DesktopShell*>(data));
}

}  // namespace

// A descriptor that becomes readable when the process ends, without taking its exit status
// from the engine, which waits for it itself.
void watch_network_process(DesktopShell& shell) {
  NetworkProcessWatch& watch = shell.network_process;
  if (watch.source != 0) return;
  const int pid = find_network_process();
  if (pid == 0) return;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;
  watch = {.pid = pid,
           .pidfd = pidfd,
           .source = g_unix_fd_add(pidfd, G_IO_IN, on_network_process_ended, &shell)};
}

void connect_network_process_watch(DesktopShell& shell, WebKitWebView* webview) {
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_committed), &shell);
}

}  // namespace kestrelbox
