// Two hours of a meeting through the capture engine, as fast as the machine goes: a fake sound
// server pushes call audio (48 kHz stereo) and the microphone (48 kHz, in the same stream) from
// its own thread in 10 ms buffers, while the reader drains the live chunks the way the page's
// read loop does. Every 20 ms chunk is decoded and compared with the audio that went in (the
// 16 kHz position k is the 48 kHz sample 3k of both tracks, mixed), so a lost, repeated or
// reordered chunk is caught. Process memory (RSS and the heap in use) is sampled every simulated
// minute; after a warm-up it must stay flat within 5 %. Exits 1 when a figure is off.
//
// Usage: korvel_soak_capture [simulated seconds, default 7200] [warm-up seconds, default 300]
#include <malloc.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_engine.h"
#include "audio/live_pcm.h"
#include "platform/fake/fake_audio.h"

namespace {

using namespace korvel;

constexpr double kRate = 48000;
constexpr std::size_t kBufferFrames = 480;       // 10 ms, as a sound server's period
constexpr std::uint64_t kMaxLeadFrames = 48000;  // the source runs at most 1 s ahead of the reader

// The call and the microphone as functions of the 48 kHz sample index: two tones with a slow
// level change, so neighbouring chunks never look alike.
float callAt(std::uint64_t n) {
  const double t = static_cast<double>(n) / kRate;
  return static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.05 * t)));
}
float microphoneAt(std::uint64_t n) {
  const double t = static_cast<double>(n) / kRate;
  return static_cast<float>(0.2 * std::sin(2 * M_PI * 97.0 * t + 1.0));
}

long rssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

long heapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

struct Sample {
  double simulatedSeconds;
  long rss;
  long heap;
};

double median(std::vector<long> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : static_cast<double>(values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 7200;
  const double warmUp = argc > 2 ? std::atof(argv[2]) : 300;
  const auto totalFrames = static_cast<std::uint64_t>(seconds * kRate);

  auto spawned = audio::CaptureEngine::spawn();
  if (!spawned) {
    std::fprintf(stderr, "engine: %s\n", qPrintable(spawned.error()));
    return 1;
  }
  audio::CaptureEngine& engine = **spawned;
  auto source = std::make_shared<fake::FakeSystemAudioSource>();
  source->supportsMicrophone = true;  // the microphone arrives in the same stream
  auto inputs = std::make_shared<fake::FakeAudioInputLibrary>();
  auto started = engine.start(true, std::nullopt, source, inputs);
  if (!started || !started->microphone) {
    std::fprintf(stderr, "start: %s\n", started ? "no microphone" : qPrintable(started.error()));
    return 1;
  }

  std::atomic<std::uint64_t> pushed{0};   // 48 kHz frames delivered on both tracks
  std::atomic<std::uint64_t> allowed{kMaxLeadFrames};
  std::atomic<bool> pushFailed{false};
  std::thread server([&] {
    std::vector<float> stereo(kBufferFrames * 2);
    std::vector<float> mono(kBufferFrames);
    for (std::uint64_t at = 0; at < totalFrames; at += kBufferFrames) {
      while (at >= allowed.load(std::memory_order_acquire)) std::this_thread::yield();
      const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferFrames, totalFrames - at));
      stereo.resize(frames * 2);
      mono.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = stereo[2 * i + 1] = callAt(at + i);
        mono[i] = microphoneAt(at + i);
      }
      if (!source->pushInterleaved(AudioOutputType::Audio, kRate, 2, stereo) ||
          !source->pushInterleaved(AudioOutputType::Microphone, kRate, 1, mono)) {
        pushFailed = true;
        return;
      }
      pushed.store(at + frames, std::memory_order_release);
    }
  });

  std::uint64_t produced = 0;  // 16 kHz samples received and checked
  std::uint64_t mismatches = 0;
  std::uint64_t chunks = 0;
  std::uint64_t drains = 0;
  std::size_t largestDrain = 0;
  std::vector<Sample> samples;
  double nextSample = 0;
  const auto began = std::chrono::steady_clock::now();
  const std::uint64_t expected = totalFrames / 3 / audio::kChunkSamples * audio::kChunkSamples;
  bool drainFailed = false;
  while (produced < expected && !pushFailed) {
    const std::uint64_t seen = pushed.load(std::memory_order_acquire);
    auto drained = engine.drainLive();
    ++drains;
    if (!drained) {
      std::fprintf(stderr, "drain: %s\n", qPrintable(drained.error()));
      drainFailed = true;
      break;
    }
    largestDrain = std::max<std::size_t>(largestDrain, static_cast<std::size_t>(drained->size()));
    for (const QString& chunk : *drained) {
      const QByteArray pcm = QByteArray::fromBase64(chunk.toLatin1());
      if (pcm.size() != static_cast<qsizetype>(audio::kChunkSamples * 2)) {
        ++mismatches;
        continue;
      }
      for (std::size_t i = 0; i < audio::kChunkSamples; ++i, ++produced) {
        const auto got = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                   (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
        const std::uint64_t n = 3 * produced;
        if (got != audio::toPcm16(callAt(n) + microphoneAt(n))) ++mismatches;
      }
      ++chunks;
    }
    allowed.store(seen + kMaxLeadFrames, std::memory_order_release);
    const double simulated = static_cast<double>(produced) / audio::kOutputRate;
    if (simulated >= nextSample) {
      samples.push_back({simulated, rssKb(), heapKb()});
      nextSample += 60;
    }
    if (drained->isEmpty()) std::this_thread::yield();
  }
  allowed.store(UINT64_MAX);
  server.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  samples.push_back({static_cast<double>(produced) / audio::kOutputRate, rssKb(), heapKb()});
  const bool cancelled = static_cast<bool>(engine.cancel());

  std::vector<long> warmRss, warmHeap;
  long maxRss = 0, maxHeap = 0, minRss = LONG_MAX, minHeap = LONG_MAX;
  for (const Sample& s : samples) {
    if (s.simulatedSeconds < warmUp) continue;
    if (warmRss.size() < 5) {
      warmRss.push_back(s.rss);
      warmHeap.push_back(s.heap);
    }
    maxRss = std::max(maxRss, s.rss);
    maxHeap = std::max(maxHeap, s.heap);
    minRss = std::min(minRss, s.rss);
    minHeap = std::min(minHeap, s.heap);
  }
  const double baseRss = median(warmRss), baseHeap = median(warmHeap);
  const long endRss = samples.back().rss, endHeap = samples.back().heap;
  const double rssDrift = std::max(maxRss - baseRss, baseRss - minRss) / baseRss;
  const double heapDrift = std::max(maxHeap - baseHeap, baseHeap - minHeap) / std::max(1.0, baseHeap);

  std::printf("[soak] simulated %.0f s of a meeting (call + microphone, 48 kHz) in %.1f s wall (%.0fx real time)\n",
              static_cast<double>(produced) / audio::kOutputRate, wall, static_cast<double>(produced) / audio::kOutputRate / wall);
  std::printf("[soak] live chunks: %llu of %llu expected (20 ms each), samples compared %llu, mismatches %llu; drains %llu, "
              "largest drain %zu chunks\n",
              static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(expected / audio::kChunkSamples),
              static_cast<unsigned long long>(produced), static_cast<unsigned long long>(mismatches),
              static_cast<unsigned long long>(drains), largestDrain);
  std::printf("[soak] RSS KiB after %.0f s warm-up: %.0f, min %ld, max %ld, end %ld (spread %.2f %%)\n", warmUp, baseRss, minRss,
              maxRss, endRss, rssDrift * 100);
  std::printf("[soak] heap in use KiB after warm-up: %.0f, min %ld, max %ld, end %ld (spread %.2f %%)\n", baseHeap, minHeap,
              maxHeap, endHeap, heapDrift * 100);
  std::printf("[soak] samples (simulated s: RSS KiB / heap KiB):");
  for (std::size_t i = 0; i < samples.size(); i += std::max<std::size_t>(1, samples.size() / 12)) {
    std::printf(" %.0f:%ld/%ld", samples[i].simulatedSeconds, samples[i].rss, samples[i].heap);
  }
  std::printf("\n");

  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    std::printf("[soak] %s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
  };
  check(!pushFailed && !drainFailed && cancelled, "the capture ran to the end and stopped cleanly");
  check(chunks == expected / audio::kChunkSamples && mismatches == 0, "every chunk arrived once, in order, with the audio that went in");
  check(rssDrift <= 0.05, "process RSS flat within 5 % after warm-up");
  // Unbounded tracks would grow by 384 KB per simulated second; the heap may only wobble with
  // the size of one drain.
  check(heapDrift <= 0.05 || maxHeap - minHeap <= 1024, "heap in use flat after warm-up (the tracks stay bounded)");
  return failures == 0 ? 0 : 1;
}
