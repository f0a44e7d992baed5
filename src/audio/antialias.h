#pragma once
// Low-pass before the 16 kHz conversion. Keeping every third sample of 48 kHz audio (or
// interpolating between two neighbours at other rates) folds everything above 8 kHz (fans,
// keyboard clicks, sibilants on real microphones) back into the recogniser's band. The drain
// runs each track's new samples through a linear-phase FIR in place, once, before it reads
// them, so the conversion's sample positions, counts and compaction stay exactly as they were
// (the signal is only delayed by half the kernel, the same on both tracks).
#include <cstddef>
#include <span>
#include <vector>

namespace korvel::audio {

// Passband up to kAntiAliasPass (the recogniser reads up to about 6.8 kHz), at least
// kAntiAliasStopDb down from kAntiAliasStop on (what lies between folds above 7.5 kHz).
inline constexpr double kAntiAliasPass = 6800;
inline constexpr double kAntiAliasStop = 8500;
inline constexpr double kAntiAliasStopDb = 50;
// Sources at or below this rate need no filter: the conversion does not decimate them.
inline constexpr double kAntiAliasMinRate = 17000;
// Exotic high rates get a shorter kernel (less attenuation) rather than an unbounded cost.
inline constexpr std::size_t kAntiAliasMaxTaps = 255;

// Kaiser-windowed sinc for a source rate: odd length, symmetric, unit gain at 0 Hz. Empty for
// rates that need no filter.
std::vector<float> antiAliasKernel(double rate);

// Streaming FIR: the output lags the input by (taps − 1) / 2 samples. Before the first
// sample the history holds that sample, so a stream does not start with a ramp from zero.
class AntiAliasFilter {
 public:
  // Starts over; a rate change designs a new kernel.
  void reset(double rate);
  double rate() const { return rate_; }
  // Filters the next samples of the stream in place (untouched when the rate needs no filter).
  void process(std::span<float> samples);

 private:
  double rate_ = 0;
  bool started_ = false;
  std::vector<float> kernel_;
  std::vector<float> window_;  // the last taps − 1 inputs, then the new ones
};

}  // namespace korvel::audio
