/*
 * Decides what to load after the web process has died. The termination handler in the main window
 * first records the crash with crash_loop_after, then passes the verdict to url_after_crash and
 * loads the URL it returns. The history belongs to the caller and is changed by the call.
 */
#include "desktop/page/crash_recovery.h"

#include <glib.h>

namespace kestrelbox {

bool crash_loop_after(CrashHistory& history, std::chrono::steady_clock::time_point now) {
  // Crashes at 0, 20 and 59 seconds make a loop; with the third at 60, the first is exactly
  // kCrashWindow old and dropped, leaving two.
  while (!history.crashes.empty() && now - history.crashes.front() >= kCrashWindow)
    history.crashes.pop_front();
  history.crashes.push_back(now);
  if (static_cast<int>(history.crashes.size()) < kCrashesBeforeGivingUp) return false;
  // The user's reload after the crash page starts a fresh count.
  history.crashes.clear();
  return true;
}

std::string url_after_crash(const std::string& shown_url, const std::string& start_url,
                            bool crash_loop) {
  const bool reloadable = g_str_has_prefix(shown_url.c_str(), "https://") ||
                          g_str_has_prefix(shown_url.c_str(), "http://") ||
                          g_str_has_prefix(shown_url.c_str(), "shell://localhost/");
  // The crash page itself is never what comes back.
  const bool is_crash_page = g_str_has_prefix(shown_url.c_str(), "shell://localhost/crashed");
  const std::string page = reloadable && !is_crash_page ? shown_url : start_url;
  if (!crash_loop) return page;
  // Characters such as '?', '&' and '#' are percent-encoded, so the page's whole URL stays one
  // query value.
  gchar* escaped = g_uri_escape_string(page.c_str(), nullptr, FALSE);
  std::string crash_page = std::string("shell://localhost/crashed.html?page=") + escaped;
  g_free(escaped);
  return crash_page;
}

}  // namespace kestrelbox
