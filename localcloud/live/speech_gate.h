#pragma once
// Lets a stream's audio through to its recogniser only around speech, so a stream that is quiet
// (the call while the user talks, the microphone while the call talks) costs almost nothing.
// Decided by frame energy against the running noise floor; the recogniser still sees a lead of
// quiet before each run of speech and a tail after it, so its own pause detection ends utterances.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace localcloud::live {

class SpeechGate {
 public:
  static constexpr int kFrameSamples = 320;  // 20 ms at 16 kHz
  // Frames kept from before the gate opens: the first syllable is often below the threshold.
  static constexpr int kLeadFrames = 25;
  // Quiet frames after speech before the gate closes: well past the recogniser's 0.3 s pause.
  static constexpr int kTailFrames = 50;
  // Loud frames in a row that open the gate (a click does not).
  static constexpr int kOpenFrames = 2;
  // A frame is loud above this many times the noise floor, and above an absolute level: a
  // quiet talker on a real microphone is a few hundred.
  static constexpr double kLoudOverNoise = 3.0;
  static constexpr double kMinLoudLevel = 120.0;

  // Appends to `passed` the samples that go on to the recogniser, in order.
  void feed(const int16_t* samples, std::size_t count, std::vector<int16_t>& passed);
  bool isOpen() const { return open_; }
  // Samples heard and samples passed since the start.
  std::int64_t heardSamples() const { return heard_; }
  std::int64_t passedSamples() const { return passed_; }

 private:
  void frame(const int16_t* samples, std::vector<int16_t>& passed);

  std::vector<int16_t> pending_;
  std::deque<std::vector<int16_t>> lead_;
  double noise_ = 100.0;
  int loudFrames_ = 0;
  int quietFrames_ = 0;
  bool open_ = false;
  std::int64_t heard_ = 0;
  std::int64_t passed_ = 0;
};

}  // namespace localcloud::live
