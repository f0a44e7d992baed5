#pragma once
// Offline speech recognition with PocketSphinx (US English). Audio goes in as 16 kHz mono
// signed 16-bit samples in any slicing; text comes out as transcript fragments: words as soon as
// they are stable in the running hypothesis, then the rest of the utterance when a pause ends it.
// A decoder is used by one thread at a time; loading one takes about a second, so they are pooled.
#include "base/result.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace localcloud::live {

struct SpeechModelPaths {
  QString acousticModel;
  QString languageModel;
  QString dictionary;
  // KORVEL_POCKETSPHINX_MODEL_DIR, else the model folder the build found (pkg-config).
  static SpeechModelPaths installed();
};

// The recogniser's running estimate of the audio's spectral mean (its cepstral mean normalisation).
// A decoder that starts from the value of earlier audio recognises its first sentences far better.
using Normalisation = std::vector<float>;

class SpeechDecoder {
 public:
  static constexpr int kSampleRate = 16000;
  // A run of speech this long is cut into an utterance even without a pause, to bound latency.
  static constexpr int kMaxUtteranceSamples = 15 * kSampleRate;
  // Audio kept from before speech starts for the whole-utterance pass (the voice detector
  // declares speech a few frames after it begins); the rest of a pause is dropped.
  static constexpr int kLeadSamples = kSampleRate / 2;
  // How often the running hypothesis is read while someone speaks.
  static constexpr int kPartialEverySamples = kSampleRate / 10;
  // A word is sent once two consecutive hypotheses agree on it and it ended this long (10 ms
  // frames of speech) before the audio heard so far: words that far behind are seldom revised.
  // 0.25 s sent words 0.25 s sooner but from hypotheses wrong half again as often.
  static constexpr int kSettleFrames = 50;
  // The running normalisation follows about the last 3 s of speech (10 ms frames), updated as
  // someone speaks rather than only at utterance ends: a new voice or microphone is normalised
  // within its first sentence.
  static constexpr int kNormalisationWindow = 300;
  // 0.3 s of pause ends an utterance (the recogniser's default is 0.5 s): its last words come sooner,
  // at no measured cost in accuracy; shorter pauses split sentences and cost words.
  static constexpr const char* kPauseFrames = "30";

  // `settings`: recogniser options as name/value pairs over the defaults (for measurements).
  static korvel::Result<std::unique_ptr<SpeechDecoder>> open(const SpeechModelPaths& paths, const QStringList& settings = {});
  ~SpeechDecoder();

  // Transcript fragments for these samples, in order: stable words early, the rest at an utterance end.
  QStringList feed(const int16_t* samples, std::size_t count);
  // Ends the current utterance: its remaining fragment, or empty. The decoder is ready for new audio after.
  QString finish();

  Normalisation normalisation() const;
  void setNormalisation(const Normalisation& value);
  // Seconds of speech heard since the normalisation was last set.
  double speechSeconds() const { return speechSamples_ / double(kSampleRate); }
  // On (the default): the utterance end decodes the whole utterance again, normalised by its own
  // mean, for the words not yet sent. Costs about as much CPU again as the live pass.
  void setWholeUtterancePass(bool on) { wholeUtterancePass_ = on; }
  // 0: the normalisation changes only at utterance ends, as the recogniser does by itself (for measurements).
  void setNormalisationWindow(int frames) { normalisationWindow_ = frames; }
  // Off: nothing is sent before the utterance ends (for measurements).
  void setEarlyWords(bool on) { earlyWords_ = on; }
  // Tuning of the early words (for measurements).
  void setEarlyWordRule(int partialEverySamples, int settleFrames) {
    partialEverySamples_ = partialEverySamples;
    settleFrames_ = settleFrames;
  }

 private:
  SpeechDecoder(ps_decoder_s* decoder, cmd_ln_s* config);
  QString endUtterance();
  QStringList wholeUtteranceWords();
  QString partialFragment();
  void adaptNormalisation();

  ps_decoder_s* decoder_;
  cmd_ln_s* config_;
  bool uttStarted_ = false;
  bool inSpeech_ = false;
  bool wholeUtterancePass_ = true;
  bool earlyWords_ = true;
  std::size_t utteranceSamples_ = 0;
  std::size_t sinceHypothesis_ = 0;
  std::size_t speechSamples_ = 0;
  std::vector<int16_t> utterance_;
  int partialEverySamples_ = kPartialEverySamples;
  int settleFrames_ = kSettleFrames;
  int normalisationWindow_ = kNormalisationWindow;
  QStringList previousHypothesis_;
  QStringList sent_;
};

// Recogniser output as words: fillers, silences and pronunciation variants removed.
QStringList hypothesisWords(const QString& hypothesis);

// Words as a transcript fragment: "I" capitalised, the first word capitalised when it opens the
// utterance, and a closing "?" or "." when it ends one ("?" when the utterance opens like a question).
QString transcriptFragment(const QStringList& words, bool opensUtterance, bool endsUtterance, const QString& firstWord);

// Recogniser output as one whole transcript sentence.
QString transcriptSentence(const QString& hypothesis);

// Of `final`, the words that come after what was already sent, so text is never sent twice.
QStringList wordsAfterSent(const QStringList& sent, const QStringList& final);

// Keeps loaded decoders for the next connection, and the normalisation this installation last
// converged to (in `normalisationFile`, when given), so every connection starts from it. Thread-safe.
class DecoderPool {
 public:
  explicit DecoderPool(SpeechModelPaths paths, std::size_t keepIdle = 2, QString normalisationFile = {});
  korvel::Result<std::unique_ptr<SpeechDecoder>> acquire();
  // Takes back a decoder at the end of a connection; learns its normalisation when it heard enough speech.
  void release(std::unique_ptr<SpeechDecoder> decoder);
  Normalisation normalisation() const;

  // Speech a connection must have heard before its normalisation is kept.
  static constexpr double kLearnAfterSpeechSeconds = 3.0;

 private:
  SpeechModelPaths paths_;
  std::size_t keepIdle_;
  QString normalisationFile_;
  mutable QMutex mutex_;
  Normalisation normalisation_;
  std::vector<std::unique_ptr<SpeechDecoder>> idle_;
};

// The text form of a normalisation file: comma-separated numbers. Empty when it does not parse.
Normalisation parseNormalisation(const QString& text, std::size_t expectedSize);

}  // namespace localcloud::live
