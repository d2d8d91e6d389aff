// After a crash the window reloads what it showed; the third crash within a minute ends on the
// local crash page instead.
#include <gtest/gtest.h>

#include "desktop/page/crash_recovery.h"

namespace kestrelbox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CrashRecovery, TheThirdCrashWithinAMinuteIsALoop) {
  const Clock::time_point start{};
  const struct {
    std::vector<Clock::duration> crashes;  // since start
    bool loop_at_last;
  } cases[] = {
      {{0s}, false},
      {{0s, 10s}, false},
      {{0s, 10s, 59s}, true},
      {{0s, 10s, 60s}, false},  // the first has left the minute
      {{0s, 30s, 61s, 70s}, true},
      {{0s, 1s, 2s, 3s}, false},  // counting starts afresh after the crash page
  };
  for (const auto& c : cases) {
    CrashHistory history;
    bool loop = false;
    for (const Clock::duration at : c.crashes) loop = crash_loop_after(history, start + at);
    EXPECT_EQ(loop, c.loop_at_last) << c.crashes.size() << " crashes";
  }
}

TEST(CrashRecovery, ReloadsTheShownPageOrTheStartPage) {
  const std::string start = "https://app.example/auth/login";
  const struct {
    const char* shown;
    bool loop;
    const char* url;
  } cases[] = {
      {"https://app.example/app/shares/new", false, "https://app.example/app/shares/new"},
      {"", false, "https://app.example/auth/login"},
      {"about:blank", false, "https://app.example/auth/login"},
      {"shell://localhost/", false, "shell://localhost/"},
      {"https://app.example/app/chat?x=1&y=2", true,
       "shell://localhost/"
       "crashed.html?page=https%3A%2F%2Fapp.example%2Fapp%2Fchat%3Fx%3D1%26y%3D2"},
      {"shell://localhost/crashed.html?page=javascript%3Aalert(1)", true,
       "shell://localhost/crashed.html?page=https%3A%2F%2Fapp.example%2Fauth%2Flogin"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_after_crash(c.shown, start, c.loop), c.url) << c.shown;
}

}  // namespace
}  // namespace kestrelbox
