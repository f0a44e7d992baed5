#include "audio/echo_canceller.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvel::audio {

namespace {

constexpr std::size_t kStep = 4;                             // 16 kHz → 4 kHz for the estimate
constexpr std::size_t kWindow = kEchoRate / kStep;           // one second of microphone
constexpr std::size_t kMaxLag = kEchoMaxDelay / kStep;       // lags tried, in 4 kHz samples
constexpr std::size_t kEstimateEvery = kEchoRate / 2;        // input samples between estimates
constexpr std::size_t kLead = kEchoRate * 30 / 1000;         // the line stops 30 ms short of the leak
constexpr std::size_t kSlack = kEchoRate * 5 / 1000;         // estimate error tolerated at either end
constexpr long kAgree = 3;                                   // 4 kHz samples two estimates may differ
constexpr double kMinCorrelation = 0.3;                      // below: no leak worth following
constexpr double kMinEnergy = 1e4;                           // per window: silence, nothing to learn

// Averages groups of kStep samples and keeps their first difference.
void appendLow(std::span<const std::int16_t> from, std::vector<float>& to, float& previous, std::size_t keep) {
  for (std::size_t i = 0; i + kStep <= from.size(); i += kStep) {
    float sum = 0;
    for (std::size_t j = 0; j < kStep; ++j) sum += from[i + j];
    const float mean = sum / kStep;
    to.push_back(mean - previous);
    previous = mean;
  }
  if (to.size() > keep) to.erase(to.begin(), to.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

EchoCanceller::EchoCanceller() {
  echo_ = speex_echo_state_init(static_cast<int>(kEchoFrame), static_cast<int>(kEchoTail));
  if (!echo_) throw std::runtime_error("the echo canceller could not be set up");
  int rate = kEchoRate;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  reset();
}

EchoCanceller::~EchoCanceller() { speex_echo_state_destroy(echo_); }

void EchoCanceller::reset() {
  speex_echo_state_reset(echo_);
  reference_.assign(kEchoMaxDelay, 0);
  mic_low_.clear();
  ref_low_.clear();
  mic_prev_ = ref_prev_ = 0;
  since_estimate_ = 0;
  line_ = 0;
  candidate_ = -1;
}

void EchoCanceller::process(std::span<const std::int16_t> reference, std::span<std::int16_t> microphone) {
  if (reference.size() != microphone.size() || microphone.size() % kEchoFrame != 0)
    throw std::invalid_argument("echo canceller: both streams need the same whole number of frames");
  const std::size_t n = microphone.size();
  if (n == 0) return;

  appendLow(microphone, mic_low_, mic_prev_, kWindow);
  appendLow(reference, ref_low_, ref_prev_, kWindow + kMaxLag);
  since_estimate_ += n;
  if (since_estimate_ >= kEstimateEvery) {
    since_estimate_ = 0;
    estimateDelay();
  }

  reference_.insert(reference_.end(), reference.begin(), reference.end());
  out_.resize(kEchoFrame);
  // reference_[kEchoMaxDelay + i] is the new sample i; the filter hears it line_ samples late.
  const std::size_t start = kEchoMaxDelay - line_;
  for (std::size_t f = 0; f < n; f += kEchoFrame) {
    speex_echo_cancellation(echo_, microphone.data() + f, reference_.data() + start + f, out_.data());
    std::copy(out_.begin(), out_.end(), microphone.begin() + static_cast<std::ptrdiff_t>(f));
  }
  reference_.erase(reference_.begin(), reference_.begin() + static_cast<std::ptrdiff_t>(n));
}

void EchoCanceller::estimateDelay() {
  if (mic_low_.size() < kWindow || ref_low_.size() < kWindow + kMaxLag) return;
  const float* m = mic_low_.data();
  const float* r = ref_low_.data();
  double mic_energy = 0;
  for (std::size_t i = 0; i < kWindow; ++i) mic_energy += double(m[i]) * m[i];
  // Energy of the reference window for lag L is over r[kMaxLag − L, kMaxLag − L + kWindow).
  double ref_energy = 0;
  for (std::size_t i = kMaxLag; i < kMaxLag + kWindow; ++i) ref_energy += double(r[i]) * r[i];
  if (mic_energy < kMinEnergy) return;

  double best = 0;
  long best_lag = -1;
  for (std::size_t lag = 0; lag <= kMaxLag; ++lag) {
    if (lag > 0) {  // slide the window one step back
      const double in = r[kMaxLag - lag], out = r[kMaxLag - lag + kWindow];
      ref_energy = std::max(0.0, ref_energy + in * in - out * out);
    }
    if (ref_energy < kMinEnergy) continue;
    const float* rl = r + (kMaxLag - lag);
    float dot = 0;
    for (std::size_t i = 0; i < kWindow; ++i) dot += m[i] * rl[i];
    const double c = dot / std::sqrt(mic_energy * ref_energy);
    if (c > best) {
      best = c;
      best_lag = static_cast<long>(lag);
    }
  }
  if (best < kMinCorrelation || best_lag < 0) {
    candidate_ = -1;
    return;
  }
  const bool agrees = candidate_ >= 0 && std::labs(candidate_ - best_lag) <= kAgree;
  candidate_ = best_lag;
  if (!agrees) return;
  const std::size_t delay = static_cast<std::size_t>(best_lag) * kStep;
  const bool covered = delay + kSlack >= line_ && delay + kSlack <= line_ + kEchoTail;
  if (covered) return;
  line_ = std::min(kEchoMaxDelay, delay > kLead ? delay - kLead : 0);
  speex_echo_state_reset(echo_);  // what it learned belongs to the old alignment
}

}  // namespace korvel::audio
