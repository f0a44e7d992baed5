/*
 * Turns the two captured tracks into base64 PCM chunks. Both drains run advance(), which evens out
 * the tracks, filters the samples not yet filtered and interpolates from live_pos to the end of
 * the shorter track; the callback they pass decides whether the two values are mixed or queued
 * apart. Full chunks then leave the queues, and the remainder waits for the next drain. live_pos
 * and the filtered counts are measured from the tracks' current start, so compaction has to shift
 * them together with the samples.
 */
#include "audio/live_pcm.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <vector>

namespace korvel::audio {

// Position k lies at k * rate / 16000 in the input: at 44100 Hz, k = 1 gives 2.75625, so samples 2
// and 3 are blended about 24:76. The last sample is held when it has no successor; positions past
// the end read as silence.
float sample_at(std::span<const float> values, std::uint64_t k, double rate) {
  const std::size_t count = values.size();
  if (count == 0 || !(rate > 0)) return 0.0f;
  const double p = static_cast<double>(k) * rate / kOutputRate;
  const double whole = std::floor(p);
  const auto i = static_cast<std::uint64_t>(whole);
  const auto f = static_cast<float>(p - whole);
  const float a = i < count ? values[i] : 0.0f;
  const float b = i + 1 < count ? values[i + 1] : a;
  return a + (b - a) * f;
}

// Rounds down so that each counted position starts inside the track: 100 samples at 48 kHz give
// 33, and the last, k = 32, reads index 96.
std::uint64_t availableOutput(const Track& track) {
  if (track.samples.empty() || !(track.sample_rate > 0)) return 0;
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(track.samples.size()) * kOutputRate / track.sample_rate));
}

std::int16_t toPcm16(float v) {
  if (std::isnan(v)) return 0;  // a corrupt buffer must not reach the cast
  float x = std::clamp(v, -1.0f, 1.0f);
  // Each sign has its own scale, so −1 reaches −32768 while +1 stops at 32767 instead of
  // overflowing the cast.
  x = x < 0 ? x * 32768.0f : x * 32767.0f;
  x = std::clamp(x, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(x);  // truncates toward zero
}

namespace {

// Pads a stalled track with silence so it never lags the other by more than the allowance.
void padTo(Track& track, std::uint64_t target) {
  if (!(track.sample_rate > 0) || availableOutput(track) >= target) return;
  // Rounded up, because availableOutput rounds down and would otherwise stay one short of the
  // target.
  const auto needed = static_cast<std::size_t>(std::ceil(track.sample_rate * static_cast<double>(target) / kOutputRate));
  if (track.samples.size() < needed) track.samples.resize(needed, 0.0f);
}

// One second of output spans sample_rate input samples, so cutting whole seconds keeps the
// remaining positions aligned. The filtered mark moves back by the same n, or new samples would
// later skip the filter.
void dropFront(Track& track, std::uint64_t seconds, std::size_t& filtered) {
  const double exact = std::round(track.sample_rate * static_cast<double>(seconds));  // halves away from zero
  const auto n = std::min(track.samples.size(), static_cast<std::size_t>(std::max(0.0, exact)));
  track.samples.erase(track.samples.begin(), track.samples.begin() + static_cast<std::ptrdiff_t>(n));
  filtered -= std::min(filtered, n);
}

// Runs the samples that arrived (or were padded) since the last drain through the filter.
void filterNew(Track& track, AntiAliasFilter& filter, std::size_t& filtered) {
  if (track.sample_rate != filter.rate()) filter.reset(track.sample_rate);
  // subspan needs an offset within the track, so the mark may not exceed its size.
  filtered = std::min(filtered, track.samples.size());
  filter.process(std::span(track.samples).subspan(filtered));
  filtered = track.samples.size();
}

QString encodeSamples(std::span<const std::int16_t> samples) {
  QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Unsigned, so the shift gives the plain high byte; low byte first, −2 becomes FE FF.
    const auto u = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<unsigned char>(u & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  return QString::fromLatin1(bytes.toBase64());
}

// Takes the next chunk off the queue.
std::vector<std::int16_t> takeChunk(std::deque<std::int16_t>& queue) {
  // The queue must hold at least kChunkSamples; the drain loops check this first.
  std::vector<std::int16_t> chunk(queue.begin(), queue.begin() + kChunkSamples);
  queue.erase(queue.begin(), queue.begin() + kChunkSamples);
  return chunk;
}

}  // namespace

namespace {

// Pads, filters and reads the tracks up to where both have audio, handing each 16 kHz
// position's two values to `take`, then compacts the tracks by the whole seconds read.
template <typename Take>
void advance(LiveState& state, Track& system, Track& microphone, Take take) {
  // A track without a buffer yet still needs a rate, or padTo could not fill it; the first
  // accepted append replaces it.
  if (!(system.sample_rate > 0)) system.sample_rate = kDefaultInputRate;
  if (!(microphone.sample_rate > 0)) microphone.sample_rate = kDefaultInputRate;

  if (state.microphone) {
    const std::uint64_t ahead = std::max(availableOutput(system), availableOutput(microphone));
    // With 10000 and 5000 positions available the target is 6800: the shorter track gains 1800
    // positions of silence, and output can run to 6800.
    const std::uint64_t target = ahead > kLagAllowance ? ahead - kLagAllowance : 0;
    padTo(system, target);
    padTo(microphone, target);
  }

  std::uint64_t end = availableOutput(system);
  bool produce = true;
  if (state.microphone) {
    end = std::min(end, availableOutput(microphone));
    if (microphone.samples.empty()) produce = false;
  }
  // Filtering follows padding, so the filter also runs through the silence, and precedes the reads
  // below, which expect filtered samples.
  filterNew(system, state.system_filter, state.system_filtered);
  if (state.microphone) filterNew(microphone, state.microphone_filter, state.microphone_filtered);

  // A rate change mid-session can shrink the range; never step back over produced audio.
  if (produce && end > state.live_pos) {
    const std::span<const float> sys(system.samples);
    const std::span<const float> mic(microphone.samples);
    for (std::uint64_t k = state.live_pos; k < end; ++k)
      take(sample_at(sys, k, system.sample_rate), state.microphone ? sample_at(mic, k, microphone.sample_rate) : 0.0f);
    state.live_pos = end;
  }

  if (state.live_pos >= kCompactionUnit) {
    // At live_pos 40000, two seconds go and live_pos becomes 8000. This also frees room under the
    // track's cap, where append would otherwise drop new audio.
    const std::uint64_t seconds = state.live_pos / kCompactionUnit;
    dropFront(system, seconds, state.system_filtered);
    if (state.microphone) dropFront(microphone, seconds, state.microphone_filtered);
    state.live_pos %= kCompactionUnit;
  }
}

}  // namespace

QStringList drainLive(LiveState& state, Track& system, Track& microphone) {
  // The sum can exceed full scale; toPcm16 clips it, so 0.75 + 0.5 becomes 32767.
  advance(state, system, microphone, [&](float sys, float mic) { state.queue.push_back(toPcm16(sys + mic)); });
  QStringList chunks;
  while (state.queue.size() >= kChunkSamples) chunks.push_back(encodeSamples(takeChunk(state.queue)));
  return chunks;
}

SplitChunks drainSplit(LiveState& state, Track& system, Track& microphone) {
  advance(state, system, microphone, [&](float sys, float mic) {
    state.queue.push_back(toPcm16(sys));
    if (state.microphone) state.microphone_queue.push_back(toPcm16(mic));
  });
  static_assert(kChunkSamples % kEchoFrame == 0, "the echo canceller works on whole frames");
  SplitChunks out;
  // Created once and kept in the state, so what the filter has learnt carries over between drains.
  if (state.microphone && !state.echo) state.echo = std::make_unique<EchoCanceller>();
  while (state.queue.size() >= kChunkSamples) {
    const std::vector<std::int16_t> reference = takeChunk(state.queue);
    if (state.microphone) {  // both queues grow together
      std::vector<std::int16_t> mic = takeChunk(state.microphone_queue);
      // Rewrites only mic; the reference is encoded below as it was captured.
      state.echo->process(reference, mic);
      out.microphone.push_back(encodeSamples(mic));
    }
    out.system.push_back(encodeSamples(reference));
  }
  return out;
}

}  // namespace korvel::audio
