/*
 * Receives audio buffers from the system stream and the input library, averages their channels to
 * one mono float signal, and appends it to the matching track. Both callbacks do the conversion in
 * a local vector first, so the track's lock is needed just for the append. Buffers without a
 * complete frame add nothing.
 */
#include "audio/audio_tap.h"

#include <vector>

namespace korvel::audio {

namespace {

// One plane is read as interleaved frames, several planes as one channel each.
std::vector<float> toMono(const AudioSampleBuffer& buffer) {
  if (buffer.planes.empty()) return {};
  const auto& first = buffer.planes.front();
  // A channel count of zero is read as mono, which also keeps the divisions below valid.
  const std::size_t n = first.channels == 0 ? 1 : first.channels;
  if (first.samples.size() < n) return {};
  const std::size_t frames = first.samples.size() / n;
  std::vector<float> mono(frames, 0.0f);
  // With two channels, samples 0.2, 0.4, 0.6, 0.8 become 0.3 and 0.7.
  if (buffer.planes.size() == 1) {
    const float* s = first.samples.data();
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::size_t c = 0; c < n; ++c) sum += s[f * n + c];
      mono[f] = sum / static_cast<float>(n);
    }
    return mono;
  }
  // Counts the planes that delivered samples, so an empty plane does not make the result quieter:
  // two filled planes and one empty one are divided by 2.
  std::size_t added = 0;
  for (const auto& plane : buffer.planes) {
    if (plane.samples.empty()) continue;
    // The first plane sets the frame count; a longer plane is cut to it and a shorter one adds to
    // the frames it has.
    const std::size_t count = std::min(frames, plane.samples.size());
    for (std::size_t f = 0; f < count; ++f) mono[f] += plane.samples[f];
    ++added;
  }
  if (added > 1) {
    for (float& v : mono) v /= static_cast<float>(added);
  }
  return mono;
}

// Drops an incomplete last frame: 5 samples on 2 channels give 2 values.
template <typename T, typename Convert>
std::vector<float> averageFrames(std::span<const T> samples, unsigned channels, Convert convert) {
  if (channels == 0 || samples.size() < channels) return {};
  const std::size_t frames = samples.size() / channels;
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += convert(samples[f * channels + c]);
    mono[f] = sum / static_cast<float>(channels);
  }
  return mono;
}

// Maps -32768 to -1.0 and 32767 to just under 1.0.
constexpr float kI16Scale = 1.0f / 32768.0f;

}  // namespace

void stream_did_output(Tracks& tracks, AudioOutputType type, const AudioSampleBuffer& buffer) {
  GuardedTrack* track = nullptr;
  if (type == AudioOutputType::Audio) track = &tracks.system;
  if (type == AudioOutputType::Microphone) track = &tracks.microphone;
  // Written as a negation so that a NaN rate is rejected along with zero and negative ones.
  if (!track || !(buffer.sampleRate > 0)) return;
  const std::vector<float> mono = toMono(buffer);
  if (mono.empty()) return;
  track->append(buffer.sampleRate, mono);
}

void microphone_did_input(GuardedTrack& track, unsigned channels, double rate, const InputData& data) {
  const std::vector<float> mono = std::visit(
      [channels](auto samples) -> std::vector<float> {
        using T = typename decltype(samples)::value_type;
        if constexpr (std::is_same_v<T, std::int16_t>) {
          return averageFrames(samples, channels, [](std::int16_t x) { return static_cast<float>(x) * kI16Scale; });
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
          // Unsigned samples are centred on 32768: that value becomes 0 and 0 becomes -1.0.
          return averageFrames(samples, channels,
                               [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) * kI16Scale; });
        } else {
          return averageFrames(samples, channels, [](float x) { return x; });
        }
      },
      data);
  if (mono.empty()) return;
  track.append(rate, mono);
}

}  // namespace korvel::audio
