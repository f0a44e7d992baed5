#include "speech_gate.h"

#include <algorithm>
#include <cmath>

namespace localcloud::live {

void SpeechGate::feed(const int16_t* samples, std::size_t count, std::vector<int16_t>& passed) {
  heard_ += static_cast<std::int64_t>(count);
  const std::size_t before = passed.size();
  pending_.insert(pending_.end(), samples, samples + count);
  std::size_t offset = 0;
  for (; offset + kFrameSamples <= pending_.size(); offset += kFrameSamples) frame(pending_.data() + offset, passed);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  passed_ += static_cast<std::int64_t>(passed.size() - before);
}

void SpeechGate::frame(const int16_t* samples, std::vector<int16_t>& passed) {
  double sum = 0;
  for (int i = 0; i < kFrameSamples; ++i) sum += double(samples[i]) * samples[i];
  const double level = std::sqrt(sum / kFrameSamples);
  const bool loud = level > std::max(kLoudOverNoise * noise_, kMinLoudLevel);
  // The floor follows the room quickly and rises slowly under loud frames: steady noise (a fan
  // switched on) closes the gate within seconds, while speech, with its gaps, keeps it open.
  noise_ = loud ? 0.998 * noise_ + 0.002 * level : 0.95 * noise_ + 0.05 * std::max(level, 30.0);
  if (open_) {
    passed.insert(passed.end(), samples, samples + kFrameSamples);
    quietFrames_ = loud ? 0 : quietFrames_ + 1;
    if (quietFrames_ >= kTailFrames) {
      open_ = false;
      loudFrames_ = 0;
    }
    return;
  }
  lead_.emplace_back(samples, samples + kFrameSamples);
  if (lead_.size() > std::size_t(kLeadFrames)) lead_.pop_front();
  loudFrames_ = loud ? loudFrames_ + 1 : 0;
  if (loudFrames_ < kOpenFrames) return;
  open_ = true;
  quietFrames_ = 0;
  for (const auto& kept : lead_) passed.insert(passed.end(), kept.begin(), kept.end());
  lead_.clear();
}

}  // namespace localcloud::live
