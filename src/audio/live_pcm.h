#pragma once
// Conditioning for live transcription: both tracks low-passed (antialias.h) and resampled
// to 16 kHz by linear interpolation, mixed, clipped to signed 16-bit, cut into 20 ms chunks (320 samples,
// standard base64) and compacted by whole seconds so long calls keep memory small. The split
// drain hands out the two tracks as separate 16 kHz streams instead (one recogniser each, so
// the transcript knows who spoke), the microphone cleaned of the call's sound (echo_canceller.h).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "audio/antialias.h"
#include "audio/echo_canceller.h"
#include "audio/tracks.h"

namespace korvel::audio {

inline constexpr double kOutputRate = 16000;
inline constexpr std::size_t kChunkSamples = 320;
inline constexpr std::uint64_t kLagAllowance = 3200;  // 200 ms of output
inline constexpr double kDefaultInputRate = 48000;
inline constexpr std::uint64_t kCompactionUnit = 16000;  // one second of output

// What a session keeps between drains.
struct LiveState {
  std::deque<std::int16_t> queue;  // converted, not yet handed out (< 320 between drains)
  std::uint64_t live_pos = 0;      // output samples produced from the tracks' current start
  bool microphone = false;         // the session records a microphone
  // Low-pass state per track, and how many of the track's samples are filtered already.
  AntiAliasFilter system_filter, microphone_filter;
  std::size_t system_filtered = 0, microphone_filtered = 0;
  // The split drain's microphone samples (`queue` holds the system's) and its echo canceller.
  // A session reads through one drain: samples one drain took are gone for the other.
  std::deque<std::int16_t> microphone_queue;
  std::unique_ptr<EchoCanceller> echo;
};

struct SplitChunks {
  QStringList microphone;  // empty when the session records no microphone
  QStringList system;
};

// The track's value at 16 kHz output position k.
float sample_at(std::span<const float> values, std::uint64_t k, double rate);

// How many 16 kHz samples the track can produce.
std::uint64_t availableOutput(const Track& track);

// Converts to 16-bit with the asymmetric full scale (−32768 / 32767).
std::int16_t toPcm16(float v);

// One drain: run with both track locks held (system first). Returns the chunks in time order.
QStringList drainLive(LiveState& state, Track& system, Track& microphone);

// The same, each track on its own: equal numbers of chunks covering the same moments.
SplitChunks drainSplit(LiveState& state, Track& system, Track& microphone);

}  // namespace korvel::audio
