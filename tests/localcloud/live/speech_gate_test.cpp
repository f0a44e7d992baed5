// The gate before the recogniser: quiet streams pass nothing; speech passes whole, with the
// quiet just before it and a tail long enough for the recogniser to end the utterance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "live/speech_gate.h"

namespace localcloud::live {
namespace {

constexpr int kRate = 16000;

struct Piece {
  double seconds;
  double level;  // RMS of the piece
  bool tone;     // a 300 Hz tone (voiced speech's energy) rather than noise
};

std::vector<int16_t> render(const std::vector<Piece>& pieces) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<int16_t> out;
  for (const Piece& piece : pieces) {
    for (int i = 0; i < int(piece.seconds * kRate); ++i) {
      const double value = piece.tone ? piece.level * std::sqrt(2.0) * std::sin(2 * M_PI * 300 * i / kRate) : piece.level * noise(random);
      out.push_back(int16_t(std::clamp(value, -32768.0, 32767.0)));
    }
  }
  return out;
}

std::vector<int16_t> gated(const std::vector<int16_t>& audio, std::size_t block) {
  SpeechGate gate;
  std::vector<int16_t> passed;
  for (std::size_t at = 0; at < audio.size(); at += block) gate.feed(audio.data() + at, std::min(block, audio.size() - at), passed);
  return passed;
}

TEST(SpeechGate, QuietStreamsPassNothingAndSpeechPassesWholeWithLeadAndTail) {
  const double lead = SpeechGate::kLeadFrames * SpeechGate::kFrameSamples / double(kRate);
  const double tail = SpeechGate::kTailFrames * SpeechGate::kFrameSamples / double(kRate);
  struct Case {
    const char* name;
    std::vector<Piece> audio;
    double passedSeconds;  // expected, within one frame and the opening frames
    double speechAt;       // where the speech starts in the input (<0: none)
    double speechSeconds;
  };
  const std::vector<Case> cases = {
      {"digital silence", {{10, 0, false}}, 0, -1, 0},
      {"room noise", {{10, 40, false}}, 0, -1, 0},
      {"a click", {{2, 30, false}, {0.02, 8000, false}, {2, 30, false}}, 0, -1, 0},
      {"a talker over room noise", {{2, 30, false}, {1.5, 2000, true}, {3, 30, false}}, lead + 1.5 + tail, 2, 1.5},
      {"a quiet talker", {{2, 20, false}, {1.5, 200, true}, {3, 20, false}}, lead + 1.5 + tail, 2, 1.5},
      {"a talker from the first moment", {{1.5, 2000, true}, {3, 30, false}}, 1.5 + tail, 0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> audio = render(c.audio);
    const std::vector<int16_t> passed = gated(audio, 320);
    EXPECT_NEAR(passed.size() / double(kRate), c.passedSeconds, 0.05);
    if (c.speechAt < 0) continue;
    // Every sample of the speech is among what passed, in one piece.
    const auto speech = audio.begin() + std::ptrdiff_t(c.speechAt * kRate);
    const auto found = std::search(passed.begin(), passed.end(), speech, speech + std::ptrdiff_t(c.speechSeconds * kRate));
    EXPECT_NE(found, passed.end());
  }
}

TEST(SpeechGate, SteadyNoiseThatStartsLoudClosesTheGateWithinSeconds) {
  const std::vector<int16_t> audio = render({{2, 30, false}, {30, 600, false}});
  SpeechGate gate;
  std::vector<int16_t> passed;
  gate.feed(audio.data(), audio.size() - 20 * kRate, passed);
  EXPECT_LT(passed.size(), std::size_t(8 * kRate));
  EXPECT_FALSE(gate.isOpen());
  const std::size_t before = passed.size();
  gate.feed(audio.data() + audio.size() - 20 * kRate, 20 * kRate, passed);
  EXPECT_EQ(passed.size(), before) << "the last 20 s of the fan pass nothing";
}

TEST(SpeechGate, WhatPassesDoesNotDependOnTheDeliveryBlocks) {
  const std::vector<int16_t> audio = render({{1, 30, false}, {1, 2000, true}, {2, 30, false}, {0.5, 1500, true}, {1, 30, false}});
  const std::vector<int16_t> reference = gated(audio, 320);
  ASSERT_FALSE(reference.empty());
  for (std::size_t block : {1, 7, 160, 321, 16000}) EXPECT_EQ(gated(audio, block), reference) << block;
}

}  // namespace
}  // namespace localcloud::live
