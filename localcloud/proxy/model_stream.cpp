/*
 * Runs one streamed POST as a coroutine and reduces its ending to nothing or one message. The loop
 * in streamFromModelServer looks at the reply's current state, handles what is there and sleeps in
 * ReplyWakeUp only when nothing is left to do. Signals therefore carry no data: they only cause
 * another look, and several may merge into one. Body bytes pass through SseBuffer to the caller's
 * handler, while error statuses and transport failures become text through the helpers.
 */
#include "model_stream.h"

#include "base/abort_handle.h"
#include "model_adapter.h"
#include "sse_buffer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <coroutine>
#include <utility>

namespace localcloud::proxy {
namespace {

// Wakes the reading coroutine on new bytes, the end of the reply, or an abort. Wake-ups that
// arrive while it runs are coalesced, and resuming is posted, never done inside a signal of the
// reply; a posted resume dies with this object, so nothing resumes a finished coroutine.
class ReplyWakeUp : public QObject {
 public:
  ReplyWakeUp(QNetworkReply* reply, AbortHandle* abort) {
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWakeUp::notify);
    connect(reply, &QNetworkReply::finished, this, &ReplyWakeUp::notify);
    // Headers can arrive before any body byte, so this lets the loop see an error status early.
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWakeUp::notify);
    if (abort) connect(abort, &AbortHandle::aborted, this, &ReplyWakeUp::notify);
  }

  // Supports one waiting coroutine at a time, since waiting_ holds a single handle. If a signal
  // came while the coroutine was running, pending_ is already true and the await continues without
  // suspending, so that signal is not lost.
  auto next() {
    struct Awaiter {
      ReplyWakeUp* self;
      bool await_ready() const noexcept { return self->pending_; }
      void await_suspend(std::coroutine_handle<> handle) noexcept { self->waiting_ = handle; }
      void await_resume() const noexcept { self->pending_ = false; }
    };
    return Awaiter{this};
  }

 private:
  void notify() {
    pending_ = true;
    // With nobody waiting, the pending_ flag is enough; with a resume already queued, a second one
    // would be redundant.
    if (!waiting_ || posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          posted_ = false;
          // The handle is taken out before resuming because the coroutine may wait again and store
          // a new one during this call. It may also finish and destroy this object, so nothing
          // here touches members afterwards.
          if (auto handle = std::exchange(waiting_, {})) handle.resume();
        },
        Qt::QueuedConnection);
  }

  bool pending_ = false;
  bool posted_ = false;
  std::coroutine_handle<> waiting_;
};

QString transportMessage(QNetworkReply* reply, bool receivedBody) {
  const QString host = reply->url().host() + (reply->url().port() > 0 ? ":" + QString::number(reply->url().port()) : "");
  // Tested first, so a timeout in the middle of an answer counts as a broken connection, not as a
  // server that never answered.
  if (receivedBody) return QStringLiteral("The connection to the AI model broke off: %1").arg(reply->errorString());
  // An expired transfer timeout cancels the reply and shows up as this error. The caller's own
  // abort is normally reported earlier, by the check at the top of the read loop.
  if (reply->error() == QNetworkReply::OperationCanceledError) {
    return QStringLiteral("The AI model server at %1 did not answer in time.").arg(host);
  }
  return QStringLiteral("The AI model server at %1 could not be reached: %2").arg(host, reply->errorString());
}

}  // namespace

QString errorTextOf(const QByteArray& json) {
  const QJsonObject object = QJsonDocument::fromJson(json).object();
  const QJsonValue error = object.value("error");
  if (error.isString()) return error.toString().trimmed();
  if (error.isObject()) return error.toObject().value("message").toString().trimmed();
  return object.value("message").toString().trimmed();
}

QString modelErrorMessage(int status, const QString& reason, const QByteArray& body) {
  QString detail = errorTextOf(body);
  // Raw text is used only when the body is not a JSON object. Status 502, reason "Bad Gateway" and
  // body "upstream down" give "Model request failed (502 Bad Gateway): upstream down"; a JSON
  // object without a message gives just the part before the colon.
  if (detail.isEmpty() && !QJsonDocument::fromJson(body).isObject()) {
    detail = QString::fromUtf8(body).simplified().left(300);
  }
  QString message = QStringLiteral("Model request failed (%1%2)").arg(status).arg(reason.isEmpty() ? "" : " " + reason);
  return detail.isEmpty() ? message : message + ": " + detail;
}

QCoro::Task<std::optional<QString>> streamFromModelServer(QNetworkAccessManager* network, QNetworkRequest request,
                                                          QByteArray body, ModelEventHandler onEvent,
                                                          std::shared_ptr<AbortHandle> abort, int timeoutMs) {
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setRawHeader("Accept", "text/event-stream");
  request.setTransferTimeout(timeoutMs);
  QPointer<QNetworkReply> reply = network->post(request, body);
  // Aborting hangs up on the model server. No blanket disconnect(): the reply reaches its
  // HTTP thread through its own signals, and the wake-up object below dies first anyway.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) {
    r->abort();
    r->deleteLater();
  });
  ReplyWakeUp wakeUp(reply, abort.get());
  SseBuffer events;
  bool receivedBody = false;

  while (true) {
    // Checked on every pass, so after an abort no further chunk is read or handed to onEvent.
    if (abort && abort->isAborted()) co_return QString(kAbortedMessage);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
      // An error status: its whole body is the explanation.
      if (!reply->isFinished()) {
        co_await wakeUp.next();
        continue;
      }
      co_return modelErrorMessage(status.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                                  reply->readAll());
    }
    if (status.isValid() && reply->bytesAvailable() > 0) {
      receivedBody = true;
      for (const QByteArray& data : events.feed(reply->readAll())) {
        if (auto error = onEvent(data)) co_return error;
      }
      // Goes round again before testing isFinished, so bytes that arrived together with the end of
      // the reply are read, not dropped.
      continue;
    }
    if (reply->isFinished()) break;
    co_await wakeUp.next();
  }

  // Events still held in the buffer are handled only after a clean end; a broken transfer returns
  // its message instead.
  if (reply->error() != QNetworkReply::NoError) co_return transportMessage(reply, receivedBody);
  for (const QByteArray& data : events.finish()) {
    if (auto error = onEvent(data)) co_return error;
  }
  co_return std::nullopt;
}

}  // namespace localcloud::proxy
