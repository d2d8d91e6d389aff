/*
 * Opens a URL or path by starting a desktop program that outlives this one. Kernel and container
 * facts decide whether the process counts as WSL, and that answer shapes an ordered list of
 * launcher command lines. These are spawned one by one until the first that starts. Opening with a
 * named program skips the list and goes straight to the same spawn step.
 */
#include "facilities/opener/launchers.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/system.h"

namespace kestrelbox {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An unreadable file and an empty one both come back as an empty string, which is what makes
// read_kernel_facts fall back to /proc/version.
std::string read_file(const char* path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// wslview runs on the Windows side, which cannot read a Linux absolute path: a target under the
// working directory is given relative to it.
std::string relative_to(const std::string& target, const std::string& cwd) {
  namespace fs = std::filesystem;
  const fs::path path(target);
  if (!path.is_absolute() || cwd.empty()) return target;
  // Compares text only, without resolving symlinks: with cwd /home/u, /home/u/a/b.txt becomes
  // a/b.txt, while /srv/c.txt would become ../../srv/c.txt and so stays absolute.
  const fs::path relative = path.lexically_relative(fs::path(cwd));
  if (relative.empty() || *relative.begin() == "..") return target;
  return relative.string();
}

// Runs in the grandchild before exec.
void start_new_session(gpointer) {
  setsid();
}

}  // namespace

bool is_wsl(const KernelFacts& facts) {
  // Lowercased so that "Microsoft" and "microsoft" both match.
  const std::string kernel = lower(facts.osrelease.empty() ? facts.version : facts.osrelease);
  if (kernel.find("microsoft") == std::string::npos) return false;
  const bool in_container =
      facts.dockerenv_exists || facts.cgroup.find("docker") != std::string::npos;
  return !in_container;
}

KernelFacts read_kernel_facts() {
  KernelFacts facts;
  facts.osrelease = read_file("/proc/sys/kernel/osrelease");
  if (facts.osrelease.empty()) facts.version = read_file("/proc/version");
  facts.dockerenv_exists = g_file_test("/.dockerenv", G_FILE_TEST_EXISTS);
  facts.cgroup = read_file("/proc/self/cgroup");
  return facts;
}

bool running_under_wsl() {
  static const bool wsl = is_wsl(read_kernel_facts());
  return wsl;
}

std::vector<std::vector<std::string>> launcher_list(const std::string& target, bool wsl,
                                                    const std::string& cwd) {
  std::vector<std::vector<std::string>> launchers;
  if (wsl) launchers.push_back({"wslview", relative_to(target, cwd)});
  launchers.push_back({"xdg-open", target});
  launchers.push_back({"gio", "open", target});
  launchers.push_back({"gnome-open", target});
  launchers.push_back({"kde-open", target});
  return launchers;
}

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error{"no program to start"};
  std::vector<gchar*> pointers;
  // The pointers borrow from `argv`, which outlives the spawn call; GLib needs the null entry
  // after them to find the end.
  for (const std::string& arg : argv) pointers.push_back(const_cast<gchar*>(arg.c_str()));
  pointers.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the intermediate child is reaped at
  // once and the launcher, reparented away from us, is never waited for. An exec failure in
  // the grandchild still comes back as the error.
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, pointers.data(), nullptr, flags, start_new_session, nullptr, nullptr,
                     &error)) {
    // Copied before g_error_free releases the message.
    std::string text = error->message;
    g_error_free(error);
    return Error{text};
  }
  return {};
}

Status open_with_default(const std::string& target) {
  Status last = Error{"no launcher to try"};
  for (const auto& launcher : launcher_list(target, running_under_wsl(), current_directory())) {
    last = spawn_detached(launcher);
    // Success means only that the launcher started: a missing xdg-open moves on to gio, but one
    // that starts and then exits with an error does not.
    if (last) return last;
  }
  return last;
}

Status open_with_program(const std::string& program, const std::string& target) {
  return spawn_detached({program, target});
}

}  // namespace kestrelbox
