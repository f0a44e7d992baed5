#pragma once
// The two mono float tracks the sources append to and the drain consumes. Each track has
// its own mutex; callbacks lock only the track they write, for one append.
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace korvel::audio {

// At most this many seconds of audio are kept per track; later samples are dropped.
inline constexpr std::size_t kTrackSeconds = 300;
// Rates a sound server can deliver (PulseAudio takes up to 768 kHz). A buffer claiming any
// other rate is damaged and dropped: its rate would overflow the track's capacity or make the
// 16 kHz conversion produce billions of samples from the ones already kept.
inline constexpr double kMinSampleRate = 1000;
inline constexpr double kMaxSampleRate = 768000;

struct Track {
  std::vector<float> samples;  // mono, nominally −1..1, at the source's own rate
  double sample_rate = 0;      // Hz; 0 until the first buffer arrives

  std::size_t capacity() const;
  // Appends as many samples as fit under the cap; returns how many were kept.
  std::size_t append(std::span<const float> mono);
};

// A track behind its own mutex. A failed append (out of memory) leaves the track poisoned:
// the drain then reports the buffer as unavailable instead of reading half-written state.
class GuardedTrack {
 public:
  class Lock {
   public:
    explicit Lock(GuardedTrack& t) : lock_(t.mutex_), track_(t) {}
    bool poisoned() const { return track_.poisoned_; }
    Track& operator*() { return track_.track_; }
    Track* operator->() { return &track_.track_; }

   private:
    std::unique_lock<std::mutex> lock_;
    GuardedTrack& track_;
  };
  Lock lock() { return Lock(*this); }
  // The callbacks' one operation: set the rate and append. Skipped when poisoned, and for a
  // rate outside kMinSampleRate..kMaxSampleRate.
  void append(double rate, std::span<const float> mono) noexcept;

 private:
  std::mutex mutex_;
  Track track_;
  bool poisoned_ = false;
};

// Shared by the engine's session and every source callback; lives as long as its last holder.
struct Tracks {
  GuardedTrack system;
  GuardedTrack microphone;
};

}  // namespace korvel::audio
