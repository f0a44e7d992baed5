// Steady-state cost of one 20 ms live drain with two 48 kHz tracks, and the memory the
// tracks keep over two hours of simulated capture.
#include <benchmark/benchmark.h>

#include <cmath>

#include "audio/live_pcm.h"

namespace korvel::audio {
namespace {

constexpr std::size_t kBlock = 960;  // 20 ms at 48 kHz

std::vector<float> tone(double hz, double gain) {
  std::vector<float> v(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) v[i] = static_cast<float>(gain * std::sin(2 * M_PI * hz * i / 48000.0));
  return v;
}

void BM_Drain20msTwoTracks48k(benchmark::State& state) {
  GuardedTrack system, microphone;
  LiveState live;
  live.microphone = true;
  const auto a = tone(440, 0.4), b = tone(220, 0.3);
  std::size_t chunks = 0;
  for (auto _ : state) {
    // What the callbacks deliver between two drains, then the drain under both locks.
    system.append(48000, a);
    microphone.append(48000, b);
    auto s = system.lock();
    auto m = microphone.lock();
    chunks += drainLive(live, *s, *m).size();
  }
  state.counters["chunks_per_drain"] = benchmark::Counter(double(chunks) / double(state.iterations()));
}
BENCHMARK(BM_Drain20msTwoTracks48k);

// Two hours of 20 ms drains; reports the largest sample count and capacity the tracks held.
void BM_TwoHoursOfCaptureMemory(benchmark::State& state) {
  const auto a = tone(440, 0.4), b = tone(220, 0.3);
  for (auto _ : state) {
    GuardedTrack system, microphone;
    LiveState live;
    live.microphone = true;
    std::size_t peakLen = 0, peakCapacity = 0, lastCapacity = 0;
    constexpr std::size_t kDrains = 2 * 3600 * 50;
    for (std::size_t i = 0; i < kDrains; ++i) {
      system.append(48000, a);
      microphone.append(48000, b);
      auto s = system.lock();
      auto m = microphone.lock();
      benchmark::DoNotOptimize(drainLive(live, *s, *m));
      peakLen = std::max({peakLen, s->samples.size(), m->samples.size()});
      peakCapacity = std::max({peakCapacity, s->samples.capacity(), m->samples.capacity()});
      if (i + 1 == kDrains) lastCapacity = s->samples.capacity() + m->samples.capacity();
    }
    state.counters["peak_track_samples"] = double(peakLen);
    state.counters["peak_track_bytes"] = double(peakCapacity * sizeof(float));
    state.counters["final_bytes_both_tracks"] = double(lastCapacity * sizeof(float));
    state.counters["queue_samples"] = double(live.queue.size());
  }
}
BENCHMARK(BM_TwoHoursOfCaptureMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel::audio
