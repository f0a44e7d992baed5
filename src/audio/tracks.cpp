/*
 * Appends mono audio up to a cap, keeping the earliest samples: a full track refuses new ones
 * until some are removed.
 */
#include "audio/tracks.h"

#include <algorithm>

namespace korvel::audio {

std::size_t Track::capacity() const {
  if (!(sample_rate > 0)) return 0;
  return static_cast<std::size_t>(sample_rate) * kTrackSeconds;
}

std::size_t Track::append(std::span<const float> mono) {
  const std::size_t cap = capacity();
  const std::size_t room = samples.size() < cap ? cap - samples.size() : 0;
  const std::size_t n = std::min(room, mono.size());
  samples.insert(samples.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void GuardedTrack::append(double rate, std::span<const float> mono) noexcept {
  std::lock_guard lock(mutex_);
  // Written as a negated range so that a NaN rate is refused too.
  if (poisoned_ || !(rate >= kMinSampleRate && rate <= kMaxSampleRate)) return;
  try {
    // Set first, because append derives the cap from the rate.
    track_.sample_rate = rate;
    track_.append(mono);
  } catch (...) {
    poisoned_ = true;
  }
}

}  // namespace korvel::audio
