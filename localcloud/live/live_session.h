#pragma once
// One live transcription connection, speaking the subset of the Gemini Live protocol the app
// uses: setup → setupComplete; realtimeInput.audio chunks are transcribed as they arrive into
// serverContent.inputTranscription fragments; audioStreamEnd → last fragment and turnComplete;
// goAway shortly before the lease behind the access token expires, then the socket closes.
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

  QWebSocket* socket_;
  LiveLease lease_;
  qint64 goAwayLeadMs_;
  QThread thread_;
  TranscriptionWorker* worker_;
  QTimer goAwayTimer_;
  QTimer expiryTimer_;
  QTimer drainTimer_;
  std::shared_ptr<std::atomic<qint64>> backlogBytes_ = std::make_shared<std::atomic<qint64>>(0);
  bool setupDone_ = false;
  bool closing_ = false;
  bool draining_ = false;  // failed: the error is sent, input is read and dropped until the close
};

// The text of a transcription fragment message; what the app appends to its transcript.
QJsonObject transcriptionMessage(const QString& text);

}  // namespace localcloud::live
