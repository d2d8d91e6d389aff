/*
 * Keeps the latest change and the last write as two times, from which due() computes the next
 * write.
 */
#include "facilities/window_state/save_schedule.h"

#include <algorithm>

namespace kestrelbox {

void SaveSchedule::changed(TimePoint now, bool urgent) {
  changed_at_ = now;
  // Urgency sticks until the next write, so a later ordinary change cannot bring the quiet time
  // back.
  urgent_ = urgent_ || urgent;
}

std::optional<SaveSchedule::TimePoint> SaveSchedule::due() const {
  if (!changed_at_) return std::nullopt;
  const TimePoint settled = urgent_ ? *changed_at_ : *changed_at_ + quiet_;
  // With both durations at 1 s, a write at 10.0 and a change at 10.2 give 11.2, or 11.0 if urgent.
  return written_at_ ? std::max(settled, *written_at_ + min_interval_) : settled;
}

void SaveSchedule::written(TimePoint now) {
  changed_at_.reset();
  urgent_ = false;
  written_at_ = now;
}

}  // namespace kestrelbox
