// How recogniser output becomes a transcript fragment.
#include <gtest/gtest.h>

#include "live/speech_decoder.h"

namespace localcloud::live {
namespace {

// Each case pairs recogniser output with the fragment transcriptSentence must return: markers in
// angle or square brackets vanish, world(2) loses its variant number, a question gets a question
// mark, and input with no words yields an empty string.
TEST(TranscriptSentence, CapitalisesAndPunctuatesRecogniserWords) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"the weather is nice today", "The weather is nice today."},
      {"what time does the meeting start", "What time does the meeting start?"},
      {"i think i'm late", "I think I'm late."},
      {"<s> hello <sil> [NOISE] world(2) </s>", "Hello world."},
      {"  ", ""},
      {"<sil>", ""},
  };
  for (const auto& [hypothesis, expected] : cases) EXPECT_EQ(transcriptSentence(hypothesis), expected) << hypothesis.toStdString();
}

}  // namespace
}  // namespace localcloud::live
