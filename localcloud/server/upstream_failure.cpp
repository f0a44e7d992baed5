/*
 * Waits for a network reply under a deadline and turns a failure into a category with a sentence
 * to show. finishWithin() reports whether the deadline ended the wait, which transportFailure()
 * needs to sort connection errors; statusFailure() sorts HTTP error answers by their code and the
 * text in their body.
 */
#include "upstream_failure.h"

#include "base/http_status.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace localcloud {
namespace {

class FinishedRelay : public QObject {
  Q_OBJECT
 signals:
  void done();
};

// Tries {"error": "x"}, then {"error": {"message": "x"}}, then {"message": "x"}. A body that is
// not a JSON object, such as an HTML page, is used as text with its whitespace collapsed; an
// object without these fields gives an empty detail. The cut at 300 characters keeps messages
// short.
QString detailOf(const QByteArray& body) {
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  const QJsonValue error = object.value("error");
  QString text;
  if (error.isString()) text = error.toString();
  else if (error.isObject()) text = error.toObject().value("message").toString();
  else text = object.value("message").toString();
  if (text.isEmpty() && !QJsonDocument::fromJson(body).isObject()) text = QString::fromUtf8(body).simplified();
  return text.trimmed().left(300);
}

QString withDetail(QString message, const QString& detail) {
  return detail.isEmpty() ? message + "." : message + ": " + detail;
}

}  // namespace

// The reply must stay alive until this returns; it is neither deleted nor read here.
QCoro::Task<bool> finishWithin(QNetworkReply* reply, int timeoutMs) {
  // A finished reply does not emit its signal again, so waiting for it would not end.
  if (reply->isFinished()) co_return false;
  bool timedOut = false;
  FinishedRelay relay;
  // Queued because abort() emits finished() from inside the timer's handler. Resuming right there
  // would destroy the timer and the relay while that handler is still running.
  QObject::connect(reply, &QNetworkReply::finished, &relay, &FinishedRelay::done, Qt::QueuedConnection);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &relay, [&timedOut, reply] {
    timedOut = true;
    reply->abort();
  });
  deadline.start(timeoutMs);
  co_await qCoro(&relay, &FinishedRelay::done);
  co_return timedOut;
}

QString upstreamFailureName(UpstreamFailure failure) {
  // Has no default, so compilers can warn when a new enum value lacks a name.
  switch (failure) {
    case UpstreamFailure::None: return "ok";
    case UpstreamFailure::Refused: return "refused";
    case UpstreamFailure::Dns: return "dns";
    case UpstreamFailure::Tls: return "tls";
    case UpstreamFailure::Unreachable: return "unreachable";
    case UpstreamFailure::Timeout: return "timeout";
    case UpstreamFailure::KeyRefused: return "key";
    case UpstreamFailure::ModelUnknown: return "model";
    case UpstreamFailure::NotFound: return "not_found";
    case UpstreamFailure::NotCompatible: return "not_compatible";
    case UpstreamFailure::ServerError: return "server_error";
  }
  return {};
}

QString hostOf(const QUrl& url) {
  return url.host() + (url.port() > 0 ? ":" + QString::number(url.port()) : QString());
}

UpstreamOutcome transportFailure(const QNetworkReply& reply, bool timedOut, int timeoutMs) {
  const QString host = hostOf(reply.url());
  // abort() in finishWithin() ends the reply with OperationCanceledError, so a cancelled reply is
  // reported as a timeout too. A timeoutMs of 1500 reads as "1.5 s".
  if (timedOut || reply.error() == QNetworkReply::TimeoutError || reply.error() == QNetworkReply::OperationCanceledError) {
    return {UpstreamFailure::Timeout, QStringLiteral("No answer from %1 within %2 s.").arg(host).arg(timeoutMs / 1000.0)};
  }
  if (reply.error() == QNetworkReply::ConnectionRefusedError) {
    return {UpstreamFailure::Refused, QStringLiteral("Connection refused: nothing is listening at %1.").arg(host)};
  }
  if (reply.error() == QNetworkReply::HostNotFoundError) {
    return {UpstreamFailure::Dns, QStringLiteral("The server name %1 could not be found (DNS).").arg(reply.url().host())};
  }
  // Qt reports a failed handshake as such, and some TLS failures (a plain-HTTP server behind an
  // https:// address) as a generic error that names SSL/TLS.
  const QString text = reply.errorString();
  if (reply.error() == QNetworkReply::SslHandshakeFailedError ||
      (reply.url().scheme() == "https" &&
       (text.contains("SSL", Qt::CaseInsensitive) || text.contains("TLS", Qt::CaseInsensitive)))) {
    return {UpstreamFailure::Tls, QStringLiteral("The secure connection (TLS) to %1 failed: %2").arg(host, text)};
  }
  // Catches every error not sorted above and leaves the explanation to Qt's own text.
  return {UpstreamFailure::Unreachable, QStringLiteral("%1 could not be reached: %2").arg(host, reply.errorString())};
}

// The order of the checks matters, as the first match wins. 401 and 403 are always about the key,
// but 400 only when the detail mentions one, as in "API key not valid"; any other 400 ends up as
// ServerError.
UpstreamOutcome statusFailure(int status, const QByteArray& body, const QString& model, const QUrl& url, bool keyGiven) {
  const QString detail = detailOf(body);
  const QString code = QStringLiteral("%1 %2").arg(status).arg(korvel::httpReasonPhrase(status));
  const bool aboutKey = detail.contains("API key", Qt::CaseInsensitive) || detail.contains("API_KEY", Qt::CaseInsensitive);
  if (status == 401 || status == 403 || (status == 400 && aboutKey)) {
    const QString what = keyGiven ? QStringLiteral("The server refused the API key") : QStringLiteral("The server needs an API key");
    return {UpstreamFailure::KeyRefused, withDetail(QStringLiteral("%1 (%2)").arg(what, code), detail)};
  }
  // Separates a wrong model from a wrong address, since both come as 404: only a detail that
  // mentions a model counts as the former.
  if (status == 404 && detail.contains("model", Qt::CaseInsensitive)) {
    return {UpstreamFailure::ModelUnknown,
            withDetail(QStringLiteral("The server does not know the model \"%1\" (%2)").arg(model, code), detail)};
  }
  if (status == 404) {
    // User info and query are cut from the address shown, as they can carry credentials.
    return {UpstreamFailure::NotFound,
            QStringLiteral("Nothing answers at %1 (%2): is the address the API root, for example http://127.0.0.1:11434/v1?")
                .arg(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString(), code)};
  }
  return {UpstreamFailure::ServerError, withDetail(QStringLiteral("The server answered %1").arg(code), detail)};
}

}  // namespace localcloud

#include "upstream_failure.moc"
