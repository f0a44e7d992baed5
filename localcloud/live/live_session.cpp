#include "live_session.h"

#include "base/logging.h"
#include "client_message.h"
#include "transcription_worker.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QWebSocket>

namespace localcloud::live {
namespace {
// The local services share one log target; messages carry their own area tag.
std::shared_ptr<spdlog::logger> serviceLog() { return korvel::logging::get("korvel_lib::localcloud"); }
}  // namespace

QJsonObject transcriptionMessage(const QString& text, const QString& stream) {
  QJsonObject transcription{{"text", text}};
  if (!stream.isEmpty()) transcription.insert("stream", stream);
  return QJsonObject{{"serverContent", QJsonObject{{"inputTranscription", transcription}}}};
}

LiveSession::LiveSession(QWebSocket* socket, LiveLease lease, std::shared_ptr<DecoderPool> pool, QObject* parent,
                         qint64 goAwayLeadMs, std::optional<korvel::Result<AsrSettings>> asr)
    : QObject(parent),
      socket_(socket),
      lease_(std::move(lease)),
      goAwayLeadMs_(goAwayLeadMs),
      pool_(std::move(pool)),
      asr_(asr ? std::move(*asr) : AsrSettings::fromEnvironment(QProcessEnvironment::systemEnvironment())) {
  socket_->setParent(this);
  connect(socket_, &QWebSocket::textMessageReceived, this, &LiveSession::onText);
  connect(socket_, &QWebSocket::binaryMessageReceived, this,
          [this](const QByteArray& message) { onText(QString::fromUtf8(message)); });
  connect(socket_, &QWebSocket::disconnected, this, &QObject::deleteLater);
  armLeaseTimers();
}

LiveSession::~LiveSession() {
  for (const auto& stream : streams_) {
    stream->thread.quit();
    stream->thread.wait();
    const TranscriptionWorker* worker = stream->worker;
    serviceLog()->info("[live] connection ended{}: audio={:.1f}s speech={:.1f}s decode={:.1f}s cpu={:.1f}s",
                       stream->name.isEmpty() ? std::string() : " (" + stream->name.toStdString() + ")",
                       worker->audioSeconds(), worker->speechSeconds(), worker->decodeSeconds(), worker->decodeCpuSeconds());
    delete stream->worker;  // its thread has stopped; returns the decoder to the pool
  }
}

TranscriptionWorker* LiveSession::workerFor(const QString& name) {
  for (const auto& stream : streams_)
    if (stream->name == name) return stream->worker;
  auto stream = std::make_unique<Stream>();
  stream->name = name;
  auto* worker = stream->worker = new TranscriptionWorker(pool_, asr_);
  worker->moveToThread(&stream->thread);
  stream->thread.setObjectName(name.isEmpty() ? QStringLiteral("live-transcription") : "live-" + name);
  stream->thread.start();
  connect(worker, &TranscriptionWorker::fragment, this, [this, name](const QString& text) { send(transcriptionMessage(text, name)); });
  connect(worker, &TranscriptionWorker::turnEnded, this, &LiveSession::onTurnEnded);
  connect(worker, &TranscriptionWorker::failed, this, &LiveSession::fail);
  streams_.push_back(std::move(stream));
  return worker;
}

// The turn is complete once every stream's recogniser has said its last words.
void LiveSession::onTurnEnded() {
  if (turnEndsAwaited_ > 0 && --turnEndsAwaited_ == 0) send(QJsonObject{{"serverContent", QJsonObject{{"turnComplete", true}}}});
}

void LiveSession::armLeaseTimers() {
  const qint64 left = lease_.expiresAtMs - QDateTime::currentMSecsSinceEpoch();
  goAwayTimer_.setSingleShot(true);
  expiryTimer_.setSingleShot(true);
  // A coarse timer may fire up to 5% early: the socket must not close before the lease ends.
  expiryTimer_.setTimerType(Qt::PreciseTimer);
  goAwayTimer_.setTimerType(Qt::PreciseTimer);
  connect(&goAwayTimer_, &QTimer::timeout, this, [this] {
    const qint64 remaining = std::max<qint64>(0, lease_.expiresAtMs - QDateTime::currentMSecsSinceEpoch());
    send(QJsonObject{{"goAway", QJsonObject{{"timeLeft", QString::number(remaining / 1000) + "s"}}}});
  });
  connect(&expiryTimer_, &QTimer::timeout, this,
          [this] { closeWith(QWebSocketProtocol::CloseCodeNormal, "The live transcription token expired."); });
  goAwayTimer_.start(static_cast<int>(std::clamp<qint64>(left - goAwayLeadMs_, 0, INT_MAX)));
  expiryTimer_.start(static_cast<int>(std::clamp<qint64>(left, 0, INT_MAX)));
}

void LiveSession::fail(const QString& message) {
  if (closing_ || draining_) return;
  // The client shows the error message; the close alone would only say the socket dropped.
  send(QJsonObject{{"error", QJsonObject{{"code", 500}, {"message", message}, {"status", "INTERNAL"}}}});
  // Closing at once, with the client's audio still unread, makes TCP reset the connection, and
  // the reset can throw the error away before the client reads it. Keep reading (and dropping)
  // what the client sends for a moment first; a client that closes on the error ends it sooner.
  draining_ = true;
  goAwayTimer_.stop();
  drainTimer_.setSingleShot(true);
  connect(&drainTimer_, &QTimer::timeout, this,
          [this, message] { closeWith(QWebSocketProtocol::CloseCodeBadOperation, message); });  // 1011; 1006 may never be sent
  drainTimer_.start(kDrainMs);
}

void LiveSession::send(const QJsonObject& message) {
  if (!closing_ && !draining_) socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void LiveSession::closeWith(QWebSocketProtocol::CloseCode code, const QString& reason) {
  if (closing_) return;
  closing_ = true;
  goAwayTimer_.stop();
  expiryTimer_.stop();
  drainTimer_.stop();
  serviceLog()->info("[live] closing connection: {}", reason.toStdString());
  socket_->close(code, reason);
}

void LiveSession::onText(const QString& message) {
  if (closing_ || draining_) return;
  ClientMessage decoded = decodeClientMessage(message, setupDone_);
  if (decoded.close) return closeWith(decoded.close->code, decoded.close->reason);
  if (decoded.setup) {
    setupDone_ = true;
    send(QJsonObject{{"setupComplete", QJsonObject{}}});
    return;
  }
  if (decoded.audio) {
    const qint64 size = decoded.audio->size();
    if (backlogBytes_->fetch_add(size) + size > kMaxBacklogBytes) {
      closeWith(QWebSocketProtocol::CloseCodeTooMuchData, "Audio is arriving much faster than real time.");
      return;
    }
    TranscriptionWorker* worker = workerFor(decoded.stream);
    QMetaObject::invokeMethod(
        worker,
        [worker, backlog = backlogBytes_, pcm = std::move(*decoded.audio)] {
          worker->addAudio(pcm);
          backlog->fetch_sub(pcm.size());
        },
        Qt::QueuedConnection);
  }
  if (decoded.audioStreamEnd) {
    if (streams_.empty()) workerFor({});  // nothing heard yet: the turn still completes
    turnEndsAwaited_ += static_cast<int>(streams_.size());
    for (const auto& stream : streams_)
      QMetaObject::invokeMethod(stream->worker, [worker = stream->worker] { worker->endAudio(); }, Qt::QueuedConnection);
  }
}

}  // namespace localcloud::live
