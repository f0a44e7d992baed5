#include "audio/live_pcm.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <random>

namespace korvel::audio {
namespace {

std::vector<float> ramp(std::size_t n, double rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 440.0 * i / rate));
  return v;
}

std::vector<std::int16_t> decodeAll(const QStringList& chunks) {
  std::vector<std::int16_t> out;
  for (const QString& c : chunks) {
    const QByteArray bytes = QByteArray::fromBase64(c.toLatin1());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                              (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
    }
  }
  return out;
}

TEST(SampleAt, EdgeCases) {
  const std::vector<float> v{0.0f, 1.0f, 0.5f};
  struct Case {
    std::span<const float> values;
    std::uint64_t k;
    double rate;
    float expected;
  } cases[] = {
      {{}, 0, 48000, 0.0f},       // empty track
      {v, 0, 0, 0.0f},            // no rate yet
      {v, 0, -1, 0.0f},           // nonsense rate
      {v, 1, 48000, 0.0f},        // p = 3 is past the end: a = 0 and b = a
      {v, 0, 32000, 0.0f},        // p = 0
      {v, 1, 8000, 0.5f},         // p = 0.5 between 0 and 1
      {v, 5, 8000, 0.5f},         // p = 2.5: b falls back to a (last sample)
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(sample_at(c.values, c.k, c.rate), c.expected) << "k=" << c.k << " rate=" << c.rate;
  }
}

// The low-passed track, as the drain filters it before reading (antialias.h).
std::vector<float> lowPassed(std::vector<float> source, double rate) {
  AntiAliasFilter filter;
  filter.reset(rate);
  filter.process(source);
  return source;
}

TEST(LiveConversion, At48kHzIsDecimationByThreeOfTheLowPassedTrack) {
  Track system{ramp(4800, 48000), 48000};
  Track mic;
  LiveState state;
  const auto out = decodeAll(drainLive(state, system, mic));
  ASSERT_EQ(out.size(), 1600u);
  const auto source = lowPassed(ramp(4800, 48000), 48000);
  for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], toPcm16(source[3 * k])) << k;
}

TEST(LiveConversion, At44_1kHzInterpolatesTheLowPassedTrackLinearly) {
  const auto source = lowPassed(ramp(4410, 44100), 44100);
  Track system{ramp(4410, 44100), 44100};
  Track mic;
  LiveState state;
  const auto out = decodeAll(drainLive(state, system, mic));
  ASSERT_EQ(out.size(), 1600u);  // floor(4410 × 16000 / 44100)
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double p = k * 44100.0 / 16000.0;
    const std::size_t i = static_cast<std::size_t>(p);
    const float f = static_cast<float>(p - i);
    const float a = source[i];
    const float b = i + 1 < source.size() ? source[i + 1] : a;
    ASSERT_EQ(out[k], toPcm16(a + (b - a) * f)) << k;
  }
}

TEST(LiveConversion, MissingRateDefaultsTo48kHz) {
  Track system{std::vector<float>(960, 0.25f), 0};
  Track mic;
  LiveState state;
  EXPECT_EQ(drainLive(state, system, mic).size(), 1u);
  EXPECT_EQ(system.sample_rate, 48000);
  EXPECT_EQ(mic.sample_rate, 48000);
}

TEST(LiveConversion, SilentSystemIsPaddedSoChunksFlowWithin200ms) {
  // The microphone delivers 20 ms every drain; the system source delivers nothing.
  Track system;
  Track mic{{}, 48000};
  LiveState state;
  state.microphone = true;
  std::size_t produced = 0;
  for (int drain = 1; drain <= 100; ++drain) {
    mic.samples.insert(mic.samples.end(), 960, 0.5f);
    produced += decodeAll(drainLive(state, system, mic)).size();
    const std::size_t delivered = static_cast<std::size_t>(drain) * 320;
    ASSERT_LE(produced, delivered);
    ASSERT_GE(produced + 3200 + 320, delivered) << "drain " << drain;  // 200 ms plus one partial chunk
  }
  EXPECT_GT(produced, 0u);
}

TEST(LiveConversion, SilentMicrophoneHoldsBackOnlyTheLagAllowance) {
  Track system{std::vector<float>(9600, 0.1f), 48000};  // exactly 200 ms ahead of an empty microphone
  Track mic;
  LiveState state;
  state.microphone = true;
  EXPECT_TRUE(drainLive(state, system, mic).isEmpty());
  EXPECT_EQ(state.live_pos, 0u);
  EXPECT_TRUE(mic.samples.empty());
  system.samples.resize(48000, 0.1f);  // one second: the microphone is padded to 800 ms
  EXPECT_EQ(drainLive(state, system, mic).size(), 40);
  EXPECT_EQ(state.live_pos, 12800u);
}

TEST(LiveConversion, Chunk319ThenOneMore) {
  Track system{std::vector<float>(957, 0.1f), 48000};  // 319 output samples
  Track mic;
  LiveState state;
  EXPECT_TRUE(drainLive(state, system, mic).isEmpty());
  EXPECT_EQ(state.queue.size(), 319u);
  system.samples.insert(system.samples.end(), 3, 0.1f);
  const QStringList chunks = drainLive(state, system, mic);
  ASSERT_EQ(chunks.size(), 1);
  EXPECT_TRUE(state.queue.empty());
}

TEST(LiveConversion, CompactionByWholeSeconds) {
  for (bool microphone : {false, true}) {
    Track system{std::vector<float>(120000 + 500, 0.1f), 48000};
    Track mic{std::vector<float>(120000 + 700, 0.1f), 48000};
    LiveState state;
    state.microphone = microphone;
    drainLive(state, system, mic);
    EXPECT_EQ(state.live_pos, 8000u + 166);  // 120500 / 3 = 40166 → 40166 mod 16000
    EXPECT_EQ(system.samples.size(), 120500u - 96000);
    EXPECT_EQ(mic.samples.size(), microphone ? 120700u - 96000 : 120700u);
  }
}

TEST(LiveConversion, CompactionAtExactly40000) {
  Track system{std::vector<float>(120000, 0.1f), 48000};
  Track mic{std::vector<float>(120000, 0.1f), 48000};
  LiveState state;
  state.microphone = true;
  drainLive(state, system, mic);
  EXPECT_EQ(state.live_pos, 8000u);
  EXPECT_EQ(system.samples.size(), 24000u);
  EXPECT_EQ(mic.samples.size(), 24000u);
}

TEST(LiveConversion, MixIsClippedBothWays) {
  struct Case {
    float system, mic;
    std::int16_t expected;
  } cases[] = {{1.0f, 1.0f, 32767}, {-1.0f, -1.0f, -32768}, {0.5f, -0.5f, 0}, {-1.0f, 0.0f, -32768}, {0.75f, 0.0f, 24575}};
  for (const auto& c : cases) {
    Track system{std::vector<float>(960, c.system), 48000};
    Track mic{std::vector<float>(960, c.mic), 48000};
    LiveState state;
    state.microphone = true;
    const auto out = decodeAll(drainLive(state, system, mic));
    ASSERT_EQ(out.size(), 320u);
    EXPECT_EQ(out.front(), c.expected) << c.system << " + " << c.mic;
  }
}

TEST(LiveConversion, EveryChunkIs640BytesOfStandardBase64) {
  Track system{ramp(48000 * 3 + 17, 48000), 48000};
  Track mic;
  LiveState state;
  const QStringList chunks = drainLive(state, system, mic);
  ASSERT_EQ(chunks.size(), 150);
  for (const QString& c : chunks) {
    ASSERT_EQ(c.size(), 856);
    const auto decoded = QByteArray::fromBase64Encoding(c.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded.decoded.size(), 640);
  }
}

TEST(Track, CapsAt300Seconds) {
  Track t{{}, 10.5};  // the cap uses the rate truncated to an integer
  EXPECT_EQ(t.append(std::vector<float>(2990, 0.f)), 2990u);
  EXPECT_EQ(t.append(std::vector<float>(20, 0.f)), 10u);
  EXPECT_EQ(t.samples.size(), 3000u);
  EXPECT_EQ(t.append(std::vector<float>(1, 0.f)), 0u);
}

}  // namespace
}  // namespace korvel::audio

namespace korvel::audio {
namespace {

double rms(const std::vector<std::int16_t>& v, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
  return std::sqrt(e / double(to - from));
}

// The split drain reads the same positions as the mixed one: without a microphone the system
// stream is exactly the mixed stream, and the microphone list stays empty.
TEST(SplitDrain, SystemStreamIsTheMixedStreamOfASystemOnlySession) {
  Track mixed_system{ramp(4800 * 3, 48000), 48000}, split_system{ramp(4800 * 3, 48000), 48000};
  Track mic1, mic2;
  LiveState mixed_state, split_state;
  QStringList mixed;
  SplitChunks split;
  // Drained in three steps, so queues and filters carry over between drains.
  for (int step = 0; step < 3; ++step) {
    mixed += drainLive(mixed_state, mixed_system, mic1);
    const SplitChunks part = drainSplit(split_state, split_system, mic2);
    split.system += part.system;
    split.microphone += part.microphone;
  }
  EXPECT_EQ(split.system, mixed);
  EXPECT_EQ(split.system.size(), 15);
  EXPECT_TRUE(split.microphone.isEmpty());
}

// Two tracks, two streams: each carries its own sound, the same number of chunks over the
// same moments; the call leaking into the microphone 100 ms late (white noise, 6 dB down) is
// taken out of the microphone stream once the canceller settled, the microphone's own sound is
// not.
TEST(SplitDrain, EachTrackGetsItsOwnStreamAndTheLeakIsCancelled) {
  constexpr double kRate = 48000;
  constexpr std::size_t kSeconds = 6, kLeakDelay = 4800;  // 100 ms at 48 kHz
  std::mt19937 gen(3);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<float> call(kSeconds * 48000), voice(kSeconds * 48000, 0.0f), mic(kSeconds * 48000);
  for (auto& v : call) v = noise(gen);
  // The user speaks (a 300 Hz tone) during the last second only.
  for (std::size_t i = 5 * 48000; i < voice.size(); ++i) voice[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 300 * i / kRate));
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = voice[i] + (i >= kLeakDelay ? 0.5f * call[i - kLeakDelay] : 0.0f);

  Track system{{}, kRate}, microphone{{}, kRate};
  LiveState state;
  state.microphone = true;
  SplitChunks out;
  for (std::size_t at = 0; at < call.size(); at += 960) {  // 20 ms callbacks, a drain after each
    system.append(std::span(call).subspan(at, 960));
    microphone.append(std::span(mic).subspan(at, 960));
    const SplitChunks part = drainSplit(state, system, microphone);
    ASSERT_EQ(part.system.size(), part.microphone.size());
    out.system += part.system;
    out.microphone += part.microphone;
  }
  const auto sys = decodeAll(out.system), cleaned = decodeAll(out.microphone);
  ASSERT_EQ(sys.size(), cleaned.size());
  ASSERT_GE(sys.size(), 5u * 16000);
  // The leak arrives at half the call's level; judged over the fourth second.
  const double leak = 0.5 * rms(sys, 3 * 16000, 4 * 16000);
  const double left = rms(cleaned, 3 * 16000, 4 * 16000);
  const double reduction = 20 * std::log10(leak / left);
  std::printf("leak of white noise, 6 dB down, 100 ms late: %.1f dB removed\n", reduction);
  EXPECT_GE(reduction, 20);
  // The voice comes through at its level (0.2 peak is about 4600 rms) over what is left of the leak.
  EXPECT_NEAR(rms(cleaned, 5 * 16000 + 1600, sys.size()), 0.2 / std::sqrt(2.0) * 32767, 0.2 * 4600);
}

}  // namespace
}  // namespace korvel::audio
