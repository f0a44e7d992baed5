// The recogniser's fragments: early stable words, the rest at the utterance end, never twice;
// and the normalisation an installation converged to, kept for the next decoder.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "live/speech_decoder.h"

namespace localcloud::live {
namespace {

// Tests the recogniser from its text helpers up to whole streams. The helper tests use tables of
// words and need no speech model; the decoding tests speak sentences through flite, feed the
// samples in small blocks and rebuild utterances from the returned fragments. The last test
// follows the learned normalisation from a decoder through the pool's file into a new pool. Tests
// skip when the model or the speech tools are not there.
TEST(SpeechFragments, WordsAfterSentSkipWhatWasAlreadySent) {
  struct Case {
    QStringList sent, final, expected;
  };
  // The sent words are matched against the final ones, not just counted. After "we should", the
  // final "should review it" still owes "review it"; dropping two words by count would lose
  // "review".
  const std::vector<Case> cases = {
      {{}, {"hello", "world"}, {"hello", "world"}},
      {{"hello"}, {"hello", "world"}, {"world"}},
      {{"the", "whether"}, {"the", "weather", "is", "nice"}, {"is", "nice"}},  // a revised word is not resent
      {{"a", "b", "c"}, {"a", "b"}, {}},
      {{"we", "should"}, {"should", "review", "it"}, {"review", "it"}},
      {{"one", "two"}, {"one", "two"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wordsAfterSent(c.sent, c.final), c.expected) << c.sent.join(' ').toStdString() << " / " << c.final.join(' ').toStdString();
  }
}

// The question mark depends on the utterance's first word, which is passed apart because it may
// have gone out in an earlier fragment: "does it start" ends with "?" since the utterance began
// with "what". With no words left, the end is still sent as a bare full stop.
TEST(SpeechFragments, FragmentsCapitaliseTheOpeningAndPunctuateTheEnd) {
  struct Case {
    QStringList words;
    bool opens, ends;
    QString first, expected;
  };
  const std::vector<Case> cases = {
      {{"what", "time"}, true, false, "what", "What time"},
      {{"does", "it", "start"}, false, true, "what", "does it start?"},
      {{}, false, true, "we", "."},
      {{"i", "think", "i'm", "late"}, true, true, "i", "I think I'm late."},
  };
  for (const auto& c : cases) EXPECT_EQ(transcriptFragment(c.words, c.opens, c.ends, c.first), c.expected);
}

// The result is all or nothing: a wrong number of values, a word among them or a "nan" gives an
// empty result, so a damaged file cannot supply half a normalisation. Spaces and the newline are
// accepted.
TEST(SpeechFragments, NormalisationFilesParseOnlyWhenWhole) {
  EXPECT_EQ(parseNormalisation("41.5,-5.25, 0.5\n", 3), (Normalisation{41.5F, -5.25F, 0.5F}));
  EXPECT_TRUE(parseNormalisation("41.5,-5.25", 3).empty());
  EXPECT_TRUE(parseNormalisation("41.5,abc,1", 3).empty());
  EXPECT_TRUE(parseNormalisation("nan,1,2", 3).empty());
  EXPECT_TRUE(parseNormalisation("", 0).empty());
}

// Raw 16 kHz PCM of a sentence spoken by flite, with a pause after it.
std::vector<int16_t> speak(const QString& sentence, const QString& voice, const QString& dir) {
  if (QStandardPaths::findExecutable("flite").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty()) return {};
  const QString wav = dir + "/s.wav", raw = dir + "/s.raw";
  if (QProcess::execute("flite", {"-voice", voice, "-t", sentence, "-o", wav}) != 0) return {};
  if (QProcess::execute("sox", {"-D", wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", raw}) != 0) return {};
  QFile file(raw);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // The vector starts as zeros, so what the copy below does not fill is the silence.
  std::vector<int16_t> samples(bytes.size() / 2 + SpeechDecoder::kSampleRate);  // + 1 s of silence
  // Dividing and multiplying by 2 drops an odd last byte: 5 bytes copy as 4, which is two whole
  // samples.
  std::memcpy(samples.data(), bytes.constData(), bytes.size() / 2 * 2);
  return samples;
}

class SpeechDecoding : public ::testing::Test {
 protected:
  // Opens a decoder only to find out whether the model can be used; the tests open their own.
  void SetUp() override {
    auto decoder = SpeechDecoder::open(SpeechModelPaths::installed());
    if (!decoder) GTEST_SKIP() << decoder.error().toStdString();
  }
  QTemporaryDir dir_;
};

TEST_F(SpeechDecoding, SendsStableWordsBeforeEachUtteranceEndsAndNeverRepeatsThem) {
  // Two sentences in one stream: the second utterance's words are timed from the stream's start,
  // and must still be sent early.
  const QStringList sentences = {"Please send me the report by Friday afternoon.", "We should review the budget next week."};
  std::vector<int16_t> speech;
  for (const QString& sentence : sentences) {
    const auto spoken = speak(sentence, "rms", dir_.path());
    if (spoken.empty()) GTEST_SKIP() << "flite and sox are needed";
    speech.insert(speech.end(), spoken.begin(), spoken.end());
  }
  auto decoder = std::move(*SpeechDecoder::open(SpeechModelPaths::installed()));
  std::vector<QStringList> utterances(1);
  // 320 samples are 20 ms, so words can come back while the sentence is still being fed.
  for (std::size_t offset = 0; offset < speech.size(); offset += 320) {
    for (const QString& text : decoder->feed(speech.data() + offset, std::min<std::size_t>(320, speech.size() - offset))) {
      utterances.back() << text;
      // The closing punctuation is the only sign of an utterance's end in the returned texts, so
      // it starts a new list.
      if (text.endsWith('.') || text.endsWith('?')) utterances.emplace_back();
    }
  }
  // The last end mark left an empty list behind. Had the second sentence stayed unfinished, its
  // list would be dropped here and the count below would fail.
  utterances.pop_back();
  ASSERT_EQ(utterances.size(), 2u);
  for (const QStringList& fragments : utterances) {
    const QString whole = fragments.join(' ');
    SCOPED_TRACE(fragments.join(" | ").toStdString());
    EXPECT_GE(fragments.size(), 2) << "no words before the utterance end";
    EXPECT_TRUE(fragments.first().at(0).isUpper());
    const QStringList heard = whole.toLower().remove('.').split(' ', Qt::SkipEmptyParts);
    // Neither sentence has the same word twice in a row, so equal neighbours mean that a word sent
    // early was sent again at the end.
    for (qsizetype i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]);
  }
  EXPECT_TRUE(utterances[0].join(' ').contains("report", Qt::CaseInsensitive));
  EXPECT_TRUE(utterances[1].join(' ').contains("budget", Qt::CaseInsensitive));
}

TEST_F(SpeechDecoding, ThePauseBeforeASentenceDoesNotCountTowardsTheLengthCap) {
  // Meetings fall silent for longer than one utterance may last. A pause 3 s short of the cap,
  // counted with the sentence after it, would cut that sentence in the middle.
  const auto spoken = speak("The new design is ready and the team will test it with customers early next week.", "rms", dir_.path());
  if (spoken.empty()) GTEST_SKIP() << "flite and sox are needed";
  std::vector<int16_t> stream = spoken;
  // The added samples are zeros. Together with the second of silence that spoken already ends
  // with, the quiet lasts until 2 s before the cap.
  stream.resize(stream.size() + SpeechDecoder::kMaxUtteranceSamples - 3 * SpeechDecoder::kSampleRate);
  stream.insert(stream.end(), spoken.begin(), spoken.end());
  auto decoder = std::move(*SpeechDecoder::open(SpeechModelPaths::installed()));
  QStringList utterances{QString()};
  for (std::size_t offset = 0; offset < stream.size(); offset += 320) {
    for (const QString& text : decoder->feed(stream.data() + offset, std::min<std::size_t>(320, stream.size() - offset))) {
      utterances.back() += ' ' + text;
      if (text.endsWith('.') || text.endsWith('?')) utterances << QString();
    }
  }
  utterances.removeLast();
  SCOPED_TRACE(utterances.join(" | ").toStdString());
  // A sentence cut by the cap would end early and make a third utterance.
  ASSERT_EQ(utterances.size(), 2);
  for (const QString& utterance : utterances) {
    EXPECT_TRUE(utterance.contains("design", Qt::CaseInsensitive));
    EXPECT_TRUE(utterance.contains("customers", Qt::CaseInsensitive));
  }
}

TEST_F(SpeechDecoding, APoolKeepsTheConvergedNormalisationForTheNextStart) {
  const auto speech = speak("We should review the budget next week, and then plan the launch for the spring.", "rms", dir_.path());
  if (speech.empty()) GTEST_SKIP() << "flite and sox are needed";
  const QString file = dir_.filePath("speech-normalisation.txt");
  // Declared outside the block so that it outlives the first pool; the second pool can know the
  // values only from the file.
  Normalisation learned;
  {
    DecoderPool pool(SpeechModelPaths::installed(), 1, file);
    auto decoder = std::move(*pool.acquire());
    const Normalisation initial = decoder->normalisation();
    ASSERT_FALSE(initial.empty());
    for (int round = 0; round < 2; ++round) decoder->feed(speech.data(), speech.size());
    // Read before the release, which takes the decoder away. It must differ from the initial
    // values, or the test could pass without anything having been learned.
    learned = decoder->normalisation();
    EXPECT_NE(learned, initial);
    pool.release(std::move(decoder));
    // The file has to be there as soon as the decoder is released, not only when the pool is
    // destroyed.
    ASSERT_TRUE(QFile::exists(file));
  }
  DecoderPool restarted(SpeechModelPaths::installed(), 1, file);
  ASSERT_EQ(restarted.normalisation().size(), learned.size());
  auto fresh = std::move(*restarted.acquire());
  const Normalisation start = fresh->normalisation();
  // Compared with a tolerance, as the values have been through a file.
  for (std::size_t i = 0; i < learned.size(); ++i) EXPECT_NEAR(start[i], learned[i], 0.01) << i;

  // A connection that heard too little teaches nothing.
  const QByteArray before = [&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  // Half a second at one constant value: too little to learn from, so the release below must leave
  // the file as it was, byte for byte.
  std::vector<int16_t> hum(SpeechDecoder::kSampleRate / 2, 300);
  fresh->feed(hum.data(), hum.size());
  restarted.release(std::move(fresh));
  QFile after(file);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), before);
}

}  // namespace
}  // namespace localcloud::live
