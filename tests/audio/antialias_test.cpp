/*
 * Measures the anti-alias filter that audio passes on its way down to 16 kHz. Test tones go
 * through the live path in blocks and, for comparison, through plain interpolation; the loudness
 * of the two results gives the filter's effect in decibels. Further tests require the same output
 * for several block sizes and check the kernel's shape and the filter's reset.
 */
#include "audio/antialias.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <numeric>

#include "audio/live_pcm.h"

namespace korvel::audio {
namespace {

std::vector<float> sine(double hz, double rate, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

// Each chunk is base64 of 16-bit samples, low byte first. The bytes go through uint8_t because a
// negative char would set the high bits when widened and spoil the combined value.
std::vector<double> decode(const QStringList& chunks) {
  std::vector<double> out;
  for (const QString& c : chunks) {
    const QByteArray bytes = QByteArray::fromBase64(c.toLatin1());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

// The 16 kHz stream the live path makes from `input`, delivered in blocks between drains.
std::vector<double> liveStream(const std::vector<float>& input, double rate, std::size_t block) {
  // track and state outlive the loop, so what one drain leaves unread or remembers carries over to
  // the next; none stands for a microphone that delivers nothing.
  Track track{{}, rate};
  Track none;
  LiveState state;
  std::vector<double> out;
  for (std::size_t at = 0; at < input.size(); at += block) {
    track.append(std::span(input).subspan(at, std::min(block, input.size() - at)));
    const auto part = decode(drainLive(state, track, none));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Before the filter: the interpolation alone, as the conversion was.
std::vector<double> unfilteredStream(const std::vector<float>& input, double rate) {
  Track track{input, rate};
  std::vector<double> out;
  for (std::uint64_t k = 0; k < availableOutput(track); ++k) out.push_back(toPcm16(sample_at(input, k, rate)));
  return out;
}

// The first 400 samples, 25 ms at 16 kHz, are left out. v must be longer than that, or the count
// in the division is zero or wraps round.
double rmsAfterSettling(const std::vector<double>& v) {
  const std::size_t from = 400;  // past the filter's start-up
  double sum = 0;
  for (std::size_t i = from; i < v.size(); ++i) sum += v[i] * v[i];
  return std::sqrt(sum / static_cast<double>(v.size() - from));
}

TEST(AntiAlias, ResponseAgainstThePlainConversion) {
  struct Case {
    double rate, hz, low_db, high_db;
  } cases[] = {
      // Speech keeps its level.
      {48000, 300, -0.1, 0.1},
      {48000, 1000, -0.1, 0.1},
      {48000, 3400, -0.1, 0.1},
      {48000, 6500, -0.1, 0.1},
      {44100, 1000, -0.1, 0.1},
      {44100, 6000, -0.1, 0.1},
      // What would fold into the band is at least 40 dB weaker than before.
      {48000, 9000, -1000, -40},
      {48000, 10000, -1000, -40},
      {48000, 15000, -1000, -40},  // folded onto 1 kHz before
      {48000, 20000, -1000, -40},
      {44100, 10000, -1000, -40},
      {44100, 14000, -1000, -40},
      // A 16 kHz microphone is not decimated: untouched.
      {16000, 1000, -0.001, 0.001},
      {16000, 7000, -0.001, 0.001},
  };
  for (const auto& c : cases) {
    const auto input = sine(c.hz, c.rate, static_cast<std::size_t>(c.rate));  // one second
    const double after = rmsAfterSettling(liveStream(input, c.rate, 480));
    const double before = rmsAfterSettling(unfilteredStream(input, c.rate));
    ASSERT_GT(before, 1000) << c.hz;  // the tone reached the stream before the filter
    // The floor keeps the logarithm finite when the filter leaves pure silence. That case gives
    // roughly -260 dB, still above the -1000 that stands for no lower limit.
    const double db = 20 * std::log10(std::max(after, 1e-9) / before);
    EXPECT_GE(db, c.low_db) << c.rate << " Hz input, " << c.hz << " Hz tone";
    EXPECT_LE(db, c.high_db) << c.rate << " Hz input, " << c.hz << " Hz tone";
  }
}

TEST(AntiAlias, SameStreamWhateverTheCallbacksBlockSize) {
  std::vector<float> input = sine(440, 48000, 48000);
  const auto noise = sine(11000, 48000, 48000);
  // A 0.5 tone plus a 0.25 one peaks at 0.75 at most, below full scale, so clipping cannot hide a
  // difference between block sizes.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] += noise[i] * 0.5f;
  const auto whole = liveStream(input, 48000, input.size());
  for (std::size_t block : {1u, 7u, 441u, 480u, 1024u}) {
    EXPECT_EQ(liveStream(input, 48000, block), whole) << "block " << block;
  }
}

TEST(AntiAlias, KernelShapeAndRateChange) {
  for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    const auto k = antiAliasKernel(rate);
    // An odd length gives a centre tap, and mirrored halves delay every frequency by the same
    // time. A sum of 1 keeps the level of a constant signal.
    ASSERT_EQ(k.size() % 2, 1u) << rate;
    ASSERT_LE(k.size(), kAntiAliasMaxTaps) << rate;
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-5) << rate;
    for (std::size_t i = 0; i < k.size() / 2; ++i) ASSERT_EQ(k[i], k[k.size() - 1 - i]) << rate;
  }
  EXPECT_TRUE(antiAliasKernel(16000).empty());

  // A source that changes rate starts over from silence instead of mixing histories.
  AntiAliasFilter filter;
  filter.reset(48000);
  std::vector<float> ones(2000, 1.0f);
  filter.process(ones);
  EXPECT_NEAR(ones.front(), 1.0f, 1e-5) << "a stream starts from its first sample, not from zero";
  filter.reset(44100);
  // With the 2000 ones still in the history, this zero would be blended with them and come out as
  // something else.
  std::vector<float> zero(1, 0.0f);
  filter.process(zero);
  EXPECT_EQ(zero[0], 0.0f);
}

}  // namespace
}  // namespace korvel::audio
