#pragma once
// Why a call to a model or transcription server failed, in words a person can act on: the
// connection test of the app's settings names the exact reason (refused, DNS, TLS, a refused
// key, an unknown model, a reply of another shape, a timeout).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <memory>

namespace localcloud {

enum class UpstreamFailure {
  None,
  Refused,        // nothing listens at the address
  Dns,            // the host name does not resolve
  Tls,            // the secure connection failed
  Unreachable,    // any other transport failure
  Timeout,        // no answer within the test's time
  KeyRefused,     // 401/403 (Gemini: 400 naming the key)
  ModelUnknown,   // 404 about the model
  NotFound,       // 404 of the path: not the API root
  NotCompatible,  // a 2xx reply of another shape
  ServerError,    // any other error status
};

// "ok", "refused", "dns", "tls", "unreachable", "timeout", "key", "model", "not_found",
// "not_compatible", "server_error": what the page switches on.
QString upstreamFailureName(UpstreamFailure failure);

struct UpstreamOutcome {
  UpstreamFailure failure = UpstreamFailure::None;
  QString message;
};

// A transport failure of reply (no HTTP status). timedOut: the caller's deadline aborted it.
UpstreamOutcome transportFailure(const QNetworkReply& reply, bool timedOut, int timeoutMs);

// An error status with its body; model: the model the request named (for the 404 text).
UpstreamOutcome statusFailure(int status, const QByteArray& body, const QString& model, const QUrl& url, bool keyGiven);

// Owns a reply: aborts it and deletes it later when it goes.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    reply->abort();
    reply->deleteLater();
  }
};
using OwnedReply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Waits until reply has finished, aborting it once timeoutMs have passed; true when they did.
// The wait resumes from the event loop, never inside a signal of the reply, so the caller may
// delete the reply at once (an abort in a handler of the reply is safe too).
QCoro::Task<bool> finishWithin(QNetworkReply* reply, int timeoutMs);

// "host:port" of url, for messages (never the user info or the query).
QString hostOf(const QUrl& url);

}  // namespace localcloud
