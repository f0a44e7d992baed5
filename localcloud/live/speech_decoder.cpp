#include "speech_decoder.h"

#include <pocketsphinx.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#ifndef KORVEL_POCKETSPHINX_MODELDIR
#define KORVEL_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace localcloud::live {

SpeechModelPaths SpeechModelPaths::installed() {
  QString root = qEnvironmentVariable("KORVEL_POCKETSPHINX_MODEL_DIR");
  if (root.isEmpty()) root = QStringLiteral(KORVEL_POCKETSPHINX_MODELDIR);
  const QDir dir(root + "/en-us");
  return {dir.filePath("en-us"), dir.filePath("en-us.lm.bin"), dir.filePath("cmudict-en-us.dict")};
}

korvel::Result<std::unique_ptr<SpeechDecoder>> SpeechDecoder::open(const SpeechModelPaths& paths) {
  for (const QString& path : {paths.acousticModel, paths.languageModel, paths.dictionary}) {
    if (!QFileInfo::exists(path)) {
      return korvel::fail("The speech model is missing (" + path + "); install pocketsphinx-en-us.");
    }
  }
  const QByteArray hmm = QFile::encodeName(paths.acousticModel);
  const QByteArray lm = QFile::encodeName(paths.languageModel);
  const QByteArray dict = QFile::encodeName(paths.dictionary);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                 dict.constData(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
  if (!config) return korvel::fail("The speech recogniser rejected its settings.");
  ps_decoder_t* decoder = ps_init(config);
  if (!decoder) {
    cmd_ln_free_r(config);
    return korvel::fail("The speech recogniser could not load its model from " + paths.acousticModel + ".");
  }
  return std::unique_ptr<SpeechDecoder>(new SpeechDecoder(decoder, config));
}

SpeechDecoder::SpeechDecoder(ps_decoder_s* decoder, cmd_ln_s* config) : decoder_(decoder), config_(config) {}

SpeechDecoder::~SpeechDecoder() {
  ps_free(decoder_);
  cmd_ln_free_r(config_);
}

QStringList SpeechDecoder::feed(const int16_t* samples, std::size_t count) {
  QStringList ended;
  // Small slices keep the speech/pause decision close to where the pause really is.
  constexpr std::size_t kSlice = 320;
  for (std::size_t offset = 0; offset < count; offset += kSlice) {
    const std::size_t n = std::min(kSlice, count - offset);
    if (!uttStarted_) {
      ps_start_utt(decoder_);
      uttStarted_ = true;
      inSpeech_ = false;
      utteranceSamples_ = 0;
    }
    ps_process_raw(decoder_, samples + offset, n, FALSE, FALSE);
    utteranceSamples_ += n;
    const bool speaking = ps_get_in_speech(decoder_) != 0;
    if (speaking) inSpeech_ = true;
    if (inSpeech_ && (!speaking || utteranceSamples_ >= kMaxUtteranceSamples)) {
      const QString text = endUtterance();
      if (!text.isEmpty()) ended << text;
    }
  }
  return ended;
}

QString SpeechDecoder::finish() { return uttStarted_ ? endUtterance() : QString(); }

QString SpeechDecoder::endUtterance() {
  ps_end_utt(decoder_);
  uttStarted_ = false;
  inSpeech_ = false;
  int32 score = 0;
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  return transcriptSentence(QString::fromUtf8(hypothesis ? hypothesis : ""));
}

QString transcriptSentence(const QString& hypothesis) {
  static const QRegularExpression kFiller("<[^>]*>|\\[[^\\]]*\\]|\\(\\d+\\)");
  static const QSet<QString> kQuestionOpeners = {"what",  "why",   "how",    "when",  "where", "who",  "whom",
                                                 "which", "whose", "is",     "are",   "was",   "were", "do",
                                                 "does",  "did",   "can",    "could", "would", "will", "should",
                                                 "shall", "may",   "have",   "has",   "am"};
  QStringList words = QString(hypothesis).remove(kFiller).simplified().split(' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return {};
  for (QString& word : words) {
    if (word == "i" || word.startsWith("i'")) word[0] = 'I';
  }
  const bool question = kQuestionOpeners.contains(words.first().toLower());
  words.first()[0] = words.first()[0].toUpper();
  return words.join(' ') + (question ? "?" : ".");
}

DecoderPool::DecoderPool(SpeechModelPaths paths, std::size_t keepIdle) : paths_(std::move(paths)), keepIdle_(keepIdle) {}

korvel::Result<std::unique_ptr<SpeechDecoder>> DecoderPool::acquire() {
  {
    QMutexLocker lock(&mutex_);
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
  }
  return SpeechDecoder::open(paths_);  // slow: outside the lock
}

void DecoderPool::release(std::unique_ptr<SpeechDecoder> decoder) {
  if (!decoder) return;
  decoder->finish();
  QMutexLocker lock(&mutex_);
  if (idle_.size() < keepIdle_) idle_.push_back(std::move(decoder));
}

}  // namespace localcloud::live
