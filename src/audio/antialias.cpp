#include "audio/antialias.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel::audio {
namespace {

// Zeroth-order modified Bessel function of the first kind (series; converges fast for the
// β a Kaiser window uses).
double besselI0(double x) {
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 50 && term > sum * 1e-12; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

}  // namespace

std::vector<float> antiAliasKernel(double rate) {
  if (!(rate > kAntiAliasMinRate)) return {};
  // Kaiser's estimates for the window's β and the length reaching the stopband attenuation.
  const double a = kAntiAliasStopDb;
  const double beta = 0.1102 * (a - 8.7);
  const double width = 2 * std::numbers::pi * (kAntiAliasStop - kAntiAliasPass) / rate;
  auto taps = static_cast<std::size_t>(std::ceil((a - 8) / (2.285 * width))) + 1;
  taps = std::min(taps | 1, kAntiAliasMaxTaps);
  const double cutoff = (kAntiAliasPass + kAntiAliasStop) / 2 / rate;  // cycles per sample
  const double middle = static_cast<double>(taps - 1) / 2;
  std::vector<double> h(taps);
  double sum = 0;
  for (std::size_t n = 0; n < taps; ++n) {
    const double t = static_cast<double>(n) - middle;
    const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    const double r = t / middle;
    h[n] = sinc * besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(beta);
    sum += h[n];
  }
  std::vector<float> kernel(taps);
  for (std::size_t n = 0; n < taps; ++n) kernel[n] = static_cast<float>(h[n] / sum);
  // Summed in the order the filter adds, the taps make exactly 1, so full scale stays full scale.
  for (int pass = 0; pass < 8; ++pass) {
    float total = 0;
    for (const float t : kernel) total += t;
    if (total == 1.0f) break;
    kernel[taps / 2] += 1.0f - total;
  }
  return kernel;
}

void AntiAliasFilter::reset(double rate) {
  if (rate != rate_) kernel_ = antiAliasKernel(rate);
  rate_ = rate;
  started_ = false;
  window_.clear();
}

void AntiAliasFilter::process(std::span<float> samples) {
  if (kernel_.empty() || samples.empty()) return;
  const std::size_t history = kernel_.size() - 1;
  if (!started_) window_.assign(history, samples.front());
  started_ = true;
  window_.insert(window_.end(), samples.begin(), samples.end());
  // Tap-major order: the inner loop is a plain multiply-add over contiguous samples, which
  // the compiler vectorises without reordering any sum.
  float* out = samples.data();
  const float* x = window_.data();
  const std::size_t n = samples.size();
  std::fill(samples.begin(), samples.end(), 0.0f);
  for (std::size_t j = 0; j < kernel_.size(); ++j) {
    const float h = kernel_[j];
    const float* xj = x + j;
    for (std::size_t i = 0; i < n; ++i) out[i] += h * xj[i];
  }
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace korvel::audio
