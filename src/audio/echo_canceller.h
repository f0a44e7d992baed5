#pragma once
// Removes the call's sound from the microphone when it plays through speakers. The system
// stream is the reference; an adaptive filter (speexdsp's multi-delay block filter) learns how
// the speakers reach the microphone and subtracts that. Playback and capture run on separate
// device clocks and buffers, so the leak can arrive up to kEchoMaxDelay after the reference: a
// cross-correlation estimate finds that delay and a delay line in front of the filter absorbs
// it, so the filter itself stays short (cheap and quick to converge).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct SpeexEchoState_;

namespace korvel::audio {

inline constexpr int kEchoRate = 16000;
inline constexpr std::size_t kEchoFrame = 160;      // 10 ms
inline constexpr std::size_t kEchoTail = 1600;      // the filter spans 100 ms of echo path
inline constexpr std::size_t kEchoMaxDelay = 4800;  // 300 ms between reference and leak

class EchoCanceller {
 public:
  EchoCanceller();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Starts over (a new session or a stream that restarted).
  void reset();
  // The next samples of both 16 kHz streams, captured over the same moments; equal lengths, a
  // multiple of kEchoFrame. The microphone samples are replaced by the cleaned ones.
  void process(std::span<const std::int16_t> reference, std::span<std::int16_t> microphone);
  // How far the reference is currently held back before the filter, in samples.
  std::size_t delayLine() const { return line_; }

 private:
  void estimateDelay();

  SpeexEchoState_* echo_ = nullptr;
  std::vector<std::int16_t> reference_;  // the last kEchoMaxDelay reference samples, then new ones
  std::vector<std::int16_t> out_;
  // 4 kHz first differences of both streams for the delay estimate (whitened a little, so
  // speech's strong low frequencies do not blur the correlation peak).
  std::vector<float> mic_low_, ref_low_;
  float mic_prev_ = 0, ref_prev_ = 0;
  std::size_t since_estimate_ = 0;
  std::size_t line_ = 0;
  long candidate_ = -1;  // the last estimate, moved to only when the next one agrees
};

}  // namespace korvel::audio
