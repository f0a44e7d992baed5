#include "speech_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <cmath>
#include <utility>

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

korvel::Result<std::unique_ptr<SpeechDecoder>> SpeechDecoder::open(const SpeechModelPaths& paths, const QStringList& settings) {
  for (const QString& path : {paths.acousticModel, paths.languageModel, paths.dictionary}) {
    if (!QFileInfo::exists(path)) {
      return korvel::fail("The speech model is missing (" + path + "); install pocketsphinx-en-us.");
    }
  }
  const QByteArray hmm = QFile::encodeName(paths.acousticModel);
  const QByteArray lm = QFile::encodeName(paths.languageModel);
  const QByteArray dict = QFile::encodeName(paths.dictionary);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                 dict.constData(), "-samprate", "16000", "-vad_postspeech", kPauseFrames, "-logfn", "/dev/null", nullptr);
  if (config && !settings.isEmpty()) {
    std::vector<QByteArray> args{"korvel"};
    for (const QString& setting : settings) args.push_back(setting.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& arg : args) argv.push_back(arg.data());
    if (!cmd_ln_parse_r(config, ps_args(), int(argv.size()), argv.data(), FALSE)) config = nullptr;
  }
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
  QStringList fragments;
  // Small slices keep the speech/pause decision close to where the pause really is.
  constexpr std::size_t kSlice = 320;
  for (std::size_t offset = 0; offset < count; offset += kSlice) {
    const std::size_t n = std::min(kSlice, count - offset);
    if (!uttStarted_) {
      ps_start_utt(decoder_);
      uttStarted_ = true;
      inSpeech_ = false;
      utteranceSamples_ = 0;
      sinceHypothesis_ = 0;
      utterance_.clear();
    }
    ps_process_raw(decoder_, samples + offset, n, FALSE, FALSE);
    if (wholeUtterancePass_) utterance_.insert(utterance_.end(), samples + offset, samples + offset + n);
    const bool speaking = ps_get_in_speech(decoder_) != 0;
    if (speaking && !inSpeech_) {
      // The length cap counts speech, not the pause before it: after a long pause the cap
      // would otherwise cut the next sentence within its first words.
      inSpeech_ = true;
      utteranceSamples_ = 0;
    }
    if (speaking) speechSamples_ += n;
    if (inSpeech_) {
      utteranceSamples_ += n;
    } else if (utterance_.size() >= 2 * std::size_t(kLeadSamples)) {
      // Before speech only the lead-in is worth keeping for the whole-utterance pass.
      utterance_.erase(utterance_.begin(), utterance_.end() - kLeadSamples);
    }
    if (inSpeech_ && (!speaking || utteranceSamples_ >= kMaxUtteranceSamples)) {
      const QString text = endUtterance();
      if (!text.isEmpty()) fragments << text;
    } else if (inSpeech_ && earlyWords_ && (sinceHypothesis_ += n) >= std::size_t(partialEverySamples_)) {
      sinceHypothesis_ = 0;
      adaptNormalisation();
      const QString text = partialFragment();
      if (!text.isEmpty()) fragments << text;
    }
  }
  return fragments;
}

QString SpeechDecoder::finish() { return uttStarted_ ? endUtterance() : QString(); }

void SpeechDecoder::adaptNormalisation() {
  cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
  if (normalisationWindow_ <= 0 || !cmn || cmn->nframe <= 0) return;
  for (int i = 0; i < cmn->veclen; ++i) cmn->cmn_mean[i] = cmn->sum[i] / float(cmn->nframe);
  if (cmn->nframe > normalisationWindow_) {
    const float keep = float(normalisationWindow_) / float(cmn->nframe);
    for (int i = 0; i < cmn->veclen; ++i) cmn->sum[i] *= keep;
    cmn->nframe = normalisationWindow_;
  }
}

QString SpeechDecoder::partialFragment() {
  QStringList words;
  std::vector<int> ends;
  int origin = -1;
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
    int start = 0, end = 0;
    ps_seg_frames(seg, &start, &end);
    // Segment frames count from the start of the stream; the first one opens this utterance.
    if (origin < 0) origin = start;
    const QStringList word = hypothesisWords(QString::fromUtf8(ps_seg_word(seg)));
    if (word.isEmpty()) continue;
    words += word;
    ends.insert(ends.end(), word.size(), end - origin);
  }
  const QStringList previous = std::exchange(previousHypothesis_, words);
  // Settled: agreed on by the last two hypotheses and ended well before the newest audio (in the
  // search's frames, which leave out the silence the voice detector dropped).
  const int frontier = ps_get_n_frames(decoder_) - settleFrames_;
  qsizetype stable = 0;
  while (stable < words.size() && stable < previous.size() && words[stable] == previous[stable] && ends[stable] <= frontier) ++stable;
  // Words already sent stay; when the hypothesis has revised them, what follows is aligned after them.
  const QStringList added = wordsAfterSent(sent_, words.mid(0, stable));
  if (added.isEmpty()) return {};
  const QString text = transcriptFragment(added, sent_.isEmpty(), false, sent_.isEmpty() ? added.first() : sent_.first());
  sent_ += added;
  return text;
}

QString SpeechDecoder::endUtterance() {
  ps_end_utt(decoder_);
  uttStarted_ = false;
  inSpeech_ = false;
  int32 score = 0;
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  QStringList words = hypothesisWords(QString::fromUtf8(hypothesis ? hypothesis : ""));
  if (wholeUtterancePass_ && !words.isEmpty() && !utterance_.empty()) {
    // The whole utterance normalised by its own mean, rather than by a normalisation that
    // still adapts while it listens.
    const QStringList whole = wholeUtteranceWords();
    if (!whole.isEmpty()) words = whole;
  }
  const QString first = sent_.isEmpty() ? words.value(0) : sent_.first();
  const QStringList rest = wordsAfterSent(sent_, words);
  const QString text = sent_.isEmpty() && rest.isEmpty() ? QString() : transcriptFragment(rest, sent_.isEmpty(), true, first);
  sent_.clear();
  previousHypothesis_.clear();
  utterance_.clear();
  return text;
}

QStringList SpeechDecoder::wholeUtteranceWords() {
  // The batch pass overwrites the live normalisation: keep it for the audio that follows.
  const Normalisation live = normalisation();
  // The front end switches itself to live normalisation for good once it has seen audio in
  // pieces; a whole utterance must be normalised by its own mean, as the model was trained.
  feat_t* feat = ps_get_feat(decoder_);
  const cmn_type_t liveType = feat->cmn;
  feat->cmn = CMN_BATCH;
  ps_start_utt(decoder_);
  ps_process_raw(decoder_, utterance_.data(), utterance_.size(), FALSE, TRUE);
  ps_end_utt(decoder_);
  feat->cmn = liveType;
  int32 score = 0;
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  const QStringList words = hypothesisWords(QString::fromUtf8(hypothesis ? hypothesis : ""));
  if (!live.empty()) cmn_live_set(ps_get_feat(decoder_)->cmn_struct, live.data());
  return words;
}

Normalisation SpeechDecoder::normalisation() const {
  cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
  if (!cmn || cmn->veclen <= 0) return {};
  Normalisation value(static_cast<std::size_t>(cmn->veclen));
  cmn_live_get(cmn, value.data());
  return value;
}

void SpeechDecoder::setNormalisation(const Normalisation& value) {
  speechSamples_ = 0;
  cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
  if (!cmn || value.size() != static_cast<std::size_t>(cmn->veclen)) return;
  cmn_live_set(cmn, value.data());
}

QStringList hypothesisWords(const QString& hypothesis) {
  static const QRegularExpression kFiller("<[^>]*>|\\[[^\\]]*\\]|\\(\\d+\\)");
  return QString(hypothesis).remove(kFiller).simplified().split(' ', Qt::SkipEmptyParts);
}

QString transcriptFragment(const QStringList& words, bool opensUtterance, bool endsUtterance, const QString& firstWord) {
  static const QSet<QString> kQuestionOpeners = {"what",  "why",   "how",    "when",  "where", "who",  "whom",
                                                 "which", "whose", "is",     "are",   "was",   "were", "do",
                                                 "does",  "did",   "can",    "could", "would", "will", "should",
                                                 "shall", "may",   "have",   "has",   "am"};
  QStringList out = words;
  for (QString& word : out) {
    if (word == "i" || word.startsWith("i'")) word[0] = 'I';
  }
  if (opensUtterance && !out.isEmpty()) out.first()[0] = out.first()[0].toUpper();
  QString text = out.join(' ');
  if (endsUtterance) text += kQuestionOpeners.contains(firstWord.toLower()) ? "?" : ".";
  return text;
}

QString transcriptSentence(const QString& hypothesis) {
  const QStringList words = hypothesisWords(hypothesis);
  if (words.isEmpty()) return {};
  return transcriptFragment(words, true, true, words.first());
}

QStringList wordsAfterSent(const QStringList& sent, const QStringList& final) {
  if (sent.isEmpty()) return final;
  // Edit distance of the sent words against every prefix of the final words: the prefix that
  // matches best is what was sent; on a tie the longer prefix, so no word is sent twice.
  const qsizetype n = sent.size();
  const qsizetype m = final.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (qsizetype i = 0; i <= n; ++i) d[i][0] = int(i);
  for (qsizetype j = 0; j <= m; ++j) d[0][j] = int(j);
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (sent[i - 1] == final[j - 1] ? 0 : 1)});
    }
  }
  qsizetype best = 0;
  for (qsizetype j = 1; j <= m; ++j) {
    if (d[n][j] <= d[n][best]) best = j;
  }
  return final.mid(best);
}

Normalisation parseNormalisation(const QString& text, std::size_t expectedSize) {
  Normalisation value;
  for (const QString& part : text.trimmed().split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const float number = part.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(number)) return {};
    value.push_back(number);
  }
  if (expectedSize != 0 && value.size() != expectedSize) return {};
  return value;
}

DecoderPool::DecoderPool(SpeechModelPaths paths, std::size_t keepIdle, QString normalisationFile)
    : paths_(std::move(paths)), keepIdle_(keepIdle), normalisationFile_(std::move(normalisationFile)) {
  if (normalisationFile_.isEmpty()) return;
  QFile file(normalisationFile_);
  if (file.open(QIODevice::ReadOnly)) normalisation_ = parseNormalisation(QString::fromUtf8(file.read(4096)), 0);
}

Normalisation DecoderPool::normalisation() const {
  QMutexLocker lock(&mutex_);
  return normalisation_;
}

korvel::Result<std::unique_ptr<SpeechDecoder>> DecoderPool::acquire() {
  std::unique_ptr<SpeechDecoder> decoder;
  {
    QMutexLocker lock(&mutex_);
    if (!idle_.empty()) {
      decoder = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!decoder) {
    auto opened = SpeechDecoder::open(paths_);  // slow: outside the lock
    if (!opened) return opened;
    decoder = std::move(*opened);
  }
  // Every connection starts from what this installation last converged to, not from the last
  // connection's audio (pooled) or the model's default (fresh).
  const Normalisation start = normalisation();
  if (!start.empty()) decoder->setNormalisation(start);
  else decoder->setNormalisation(decoder->normalisation());
  return decoder;
}

void DecoderPool::release(std::unique_ptr<SpeechDecoder> decoder) {
  if (!decoder) return;
  decoder->finish();
  const bool learned = decoder->speechSeconds() >= kLearnAfterSpeechSeconds;
  const Normalisation converged = learned ? decoder->normalisation() : Normalisation{};
  QMutexLocker lock(&mutex_);
  if (!converged.empty()) {
    normalisation_ = converged;
    if (!normalisationFile_.isEmpty()) {
      QStringList parts;
      for (float number : converged) parts << QString::number(number, 'f', 3);
      QSaveFile file(normalisationFile_);
      if (file.open(QIODevice::WriteOnly)) {
        file.write(parts.join(',').toUtf8() + '\n');
        file.commit();
      }
    }
  }
  if (idle_.size() < keepIdle_) idle_.push_back(std::move(decoder));
}

}  // namespace localcloud::live
