#pragma once
// Offline speech recognition with PocketSphinx (US English). Audio goes in as 16 kHz mono
// signed 16-bit samples in any slicing; the text of each utterance comes out when a pause ends it.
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

class SpeechDecoder {
 public:
  static constexpr int kSampleRate = 16000;
  // A run of speech this long is cut into an utterance even without a pause, to bound latency.
  static constexpr int kMaxUtteranceSamples = 15 * kSampleRate;

  static korvel::Result<std::unique_ptr<SpeechDecoder>> open(const SpeechModelPaths& paths);
  ~SpeechDecoder();

  // The text of every utterance that ended within these samples, in order.
  QStringList feed(const int16_t* samples, std::size_t count);
  // Ends the current utterance: its text, or empty. The decoder is ready for new audio after.
  QString finish();

 private:
  SpeechDecoder(ps_decoder_s* decoder, cmd_ln_s* config);
  QString endUtterance();

  ps_decoder_s* decoder_;
  cmd_ln_s* config_;
  bool uttStarted_ = false;
  bool inSpeech_ = false;
  std::size_t utteranceSamples_ = 0;
};

// Recogniser output as a transcript fragment: words as heard, a capital first letter and "I",
// and a closing "?" when it opens like a question, else ".".
QString transcriptSentence(const QString& hypothesis);

// Keeps loaded decoders for the next connection. Thread-safe.
class DecoderPool {
 public:
  explicit DecoderPool(SpeechModelPaths paths, std::size_t keepIdle = 2);
  korvel::Result<std::unique_ptr<SpeechDecoder>> acquire();
  void release(std::unique_ptr<SpeechDecoder> decoder);

 private:
  SpeechModelPaths paths_;
  std::size_t keepIdle_;
  QMutex mutex_;
  std::vector<std::unique_ptr<SpeechDecoder>> idle_;
};

}  // namespace localcloud::live
