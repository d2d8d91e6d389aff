#pragma once
// When the window state is written while the program runs: a short while after the window stops
// moving or changing size, at once when it is hidden or closed, and never more than once per
// interval whatever the window does. An end the program does not see coming (the display gone,
// the power cut) then loses at most the last moments.
#include <chrono>
#include <optional>

namespace kestrelbox {

class SaveSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  explicit SaveSchedule(Duration quiet = std::chrono::seconds(1),
                        Duration min_interval = std::chrono::seconds(1))
      : quiet_(quiet), min_interval_(min_interval) {}

  // The window changed at `now`; a later change restarts the quiet time. `urgent` (the window
  // was hidden or closed) skips it.
  void changed(TimePoint now, bool urgent = false);
  // When the write for the changes so far is due; none when nothing waits.
  std::optional<TimePoint> due() const;
  // The changes so far were written (or found already on disk) at `now`.
  void written(TimePoint now);

 private:
  Duration quiet_;
  Duration min_interval_;
  std::optional<TimePoint> changed_at_;
  bool urgent_ = false;
  std::optional<TimePoint> written_at_;
};

}  // namespace kestrelbox
