#pragma once
// Transcription by an OpenAI-compatible server (POST {base}/audio/transcriptions with a WAV file;
// whisper.cpp's and faster-whisper's servers speak it). Speech is cut into utterances at pauses
// by an energy detector; each utterance is sent on its own, in order, one request at a time.
// Lives on the connection's transcription thread.
#include "base/result.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <deque>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace localcloud::live {

enum class AsrProvider { PocketSphinx, OpenAiCompatible };

struct AsrSettings {
  AsrProvider provider = AsrProvider::PocketSphinx;
  QUrl baseUrl;    // the ".../v1" root
  QString model;
  QString apiKey;  // a secret: never logged, never echoed in errors
  int requestTimeoutMs = 30000;

  // KORVEL_ASR_PROVIDER (pocketsphinx | openai), KORVEL_ASR_BASE_URL, KORVEL_ASR_MODEL,
  // KORVEL_ASR_API_KEY, KORVEL_ASR_TIMEOUT_MS. Without KORVEL_ASR_PROVIDER a base URL means "openai".
  static korvel::Result<AsrSettings> fromEnvironment(const QProcessEnvironment& env);
};

// Splits 16 kHz speech into utterances at pauses, by frame energy against the running noise floor.
class UtteranceCutter {
 public:
  static constexpr int kFrameSamples = 320;
  static constexpr int kEndSilenceFrames = 30;            // 0.6 s of pause ends an utterance
  static constexpr int kMaxUtteranceSamples = 15 * 16000;
  // Whole utterances (with a little audio before the speech) ended within these samples.
  std::vector<std::vector<int16_t>> feed(const int16_t* samples, std::size_t count);
  // The utterance in progress, if it holds speech.
  std::vector<int16_t> finish();

 private:
  void frame(const int16_t* samples, std::vector<std::vector<int16_t>>& ended);
  std::vector<int16_t> pending_;
  std::vector<int16_t> utterance_;
  std::deque<std::vector<int16_t>> lead_;  // frames kept before speech starts
  double noise_ = 200.0;
  int loudFrames_ = 0;
  int quietFrames_ = 0;
  bool inSpeech_ = false;
};

// A mono 16 kHz 16-bit WAV file.
QByteArray wavFile(const std::vector<int16_t>& samples);

// {base}/audio/transcriptions
QUrl transcriptionUrl(const QUrl& base);

// Posts one utterance as a WAV file to the transcription endpoint; the caller owns the reply.
QNetworkReply* postTranscription(QNetworkAccessManager* network, const AsrSettings& settings,
                                 const std::vector<int16_t>& speech);

class RemoteTranscriber : public QObject {
  Q_OBJECT
 public:
  explicit RemoteTranscriber(AsrSettings settings, QObject* parent = nullptr);
  ~RemoteTranscriber() override;

  void addAudio(const int16_t* samples, std::size_t count);
  // Sends what remains; turnEnded follows the last answer.
  void endAudio();

 signals:
  void fragment(const QString& text);
  void turnEnded();
  void failed(const QString& message);

 private:
  void enqueue(std::vector<int16_t> utterance);
  void sendNext();
  void onReply(QNetworkReply* reply);

  AsrSettings settings_;
  QNetworkAccessManager* network_;
  UtteranceCutter cutter_;
  std::deque<std::vector<int16_t>> queue_;
  QNetworkReply* inFlight_ = nullptr;
  QTimer* timeout_;
  void endTurnsAnswered();
  std::deque<std::size_t> endAfter_;  // a turn ends once this many utterances are answered
  std::size_t enqueued_ = 0;
  std::size_t answered_ = 0;
  bool failed_ = false;
};

}  // namespace localcloud::live
