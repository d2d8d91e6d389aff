#pragma once
// What the window does when its web process ends abnormally: reload the page it showed, unless
// the process keeps crashing, in which case a local page says so and offers a reload.
#include <chrono>
#include <string>

#include "desktop/desktop_shell.h"

namespace kestrelbox {

inline constexpr int kCrashesBeforeGivingUp = 3;
inline constexpr std::chrono::seconds kCrashWindow{60};

// Records a crash at `now`; true when it is the third within a minute.
bool crash_loop_after(CrashHistory& history, std::chrono::steady_clock::time_point now);

// The URL to load after a crash: the page shown (when it was a page of its own), else the
// start page; after a crash loop, the local crash page that offers to reload that URL.
std::string url_after_crash(const std::string& shown_url, const std::string& start_url,
                            bool crash_loop);

}  // namespace kestrelbox
