#pragma once
// One live transcription connection, speaking the subset of the Gemini Live protocol the app
// uses: setup → setupComplete; realtimeInput.audio chunks are transcribed as they arrive into
// serverContent.inputTranscription fragments; audioStreamEnd → last fragment and turnComplete;
// goAway shortly before the lease behind the access token expires, then the socket closes.
// Audio chunks that name a stream (the microphone, the system audio) are recognised apart, each
// by its own recogniser on its own thread, and their fragments carry the stream's name.
#include "server/live_leases.h"
#include "remote_transcriber.h"
#include "speech_decoder.h"

#include <QJsonObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QWebSocketProtocol>
#include <atomic>
#include <memory>
#include <vector>

class QWebSocket;

namespace localcloud::live {

class TranscriptionWorker;

class LiveSession : public QObject {
  Q_OBJECT
 public:
  // How long before the lease expires the client is told to go away.
  static constexpr qint64 kGoAwayLeadMs = 10000;
  // Audio waiting for the recogniser beyond this (60 s of speech) means the client sends far
  // faster than real time; the connection is closed rather than letting memory grow.
  static constexpr qint64 kMaxBacklogBytes = 60LL * SpeechDecoder::kSampleRate * 2;
  // After a recogniser failure, how long the client's messages are still read before the close.
  static constexpr int kDrainMs = 1000;

  // Takes the socket; the session deletes itself when the socket closes.
  // asr: the recogniser for this connection; none: the one KORVEL_ASR_* names.
  LiveSession(QWebSocket* socket, LiveLease lease, std::shared_ptr<DecoderPool> pool, QObject* parent,
              qint64 goAwayLeadMs = kGoAwayLeadMs, std::optional<korvel::Result<AsrSettings>> asr = std::nullopt);
  ~LiveSession() override;

 private:
  void onText(const QString& message);
  void send(const QJsonObject& message);
  void fail(const QString& message);
  void closeWith(QWebSocketProtocol::CloseCode code, const QString& reason);
  void armLeaseTimers();
  TranscriptionWorker* workerFor(const QString& stream);
  void onTurnEnded();

  // One recognised stream: its name ("" for the mixed stream) and its recogniser's thread.
  struct Stream {
    QString name;
    QThread thread;
    TranscriptionWorker* worker = nullptr;
  };

  QWebSocket* socket_;
  LiveLease lease_;
  qint64 goAwayLeadMs_;
  std::shared_ptr<DecoderPool> pool_;
  korvel::Result<AsrSettings> asr_;  // each stream's recogniser
  std::vector<std::unique_ptr<Stream>> streams_;
  int turnEndsAwaited_ = 0;  // recognisers still finishing the turn the client ended
  QTimer goAwayTimer_;
  QTimer expiryTimer_;
  QTimer drainTimer_;
  std::shared_ptr<std::atomic<qint64>> backlogBytes_ = std::make_shared<std::atomic<qint64>>(0);
  bool setupDone_ = false;
  bool closing_ = false;
  bool draining_ = false;  // failed: the error is sent, input is read and dropped until the close
};

// The text of a transcription fragment message; what the app appends to its transcript. A
// fragment of a named stream says which.
QJsonObject transcriptionMessage(const QString& text, const QString& stream = {});

}  // namespace localcloud::live
