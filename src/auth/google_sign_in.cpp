#include "auth/google_sign_in.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <vector>

#include "auth/google_sign_in_protocol.h"
#include "base/logging.h"
#include "platform/peer_account.h"

namespace korvel::auth {

namespace {

// A request head larger than this is not a browser's callback; drop the connection.
constexpr qsizetype kMaxRequestHead = 64 * 1024;
// How long an answered connection may take to drain before it is cut.
constexpr int kDrainMs = 5000;

// Sends the reply and closes once it is written. The socket outlives the listener so a
// closing listener never cuts off the page the browser is about to show.
void answerAndClose(QTcpSocket* socket, const QByteArray& response) {
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  socket->setParent(nullptr);
  QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kDrainMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->write(response);
  socket->disconnectFromHost();
}

std::shared_ptr<spdlog::logger> oauthLog() { return logging::get("korvel_lib::oauth"); }

void drop(QTcpSocket* socket) {
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  socket->abort();
  socket->deleteLater();
}

// The one-shot loopback listener. Connections are read side by side: a browser may open a
// speculative connection that never sends anything, and it must not hold up the real one.
// Every account on the machine can reach a loopback port, so only connections from the user's
// own processes are served.
class CallbackListener {
 public:
  CallbackListener() { promise_.start(); }
  ~CallbackListener() {
    finish(fail(QStringLiteral("Sign-in was cancelled")));
    for (const QPointer<QTcpSocket>& socket : sockets_) {
      if (socket) drop(socket);
    }
  }

  Result<quint16> listen() {
    if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) return fail(server_.errorString());
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { acceptPending(); });
    return server_.serverPort();
  }

  // The address the browser is opened on instead of `target`: answered once, with a redirect to
  // it. A command line is readable by every account; this keeps the state and the PKCE challenge
  // off the browser's.
  QString startAddress(const QString& target) {
    startTarget_ = target;
    startPath_ = startPath(randomUrlSafe(16));
    return redirectUriFor(server_.serverPort()) + QString::fromLatin1(startPath_);
  }

  QFuture<Result<QString>> start(const QString& expectedState, std::chrono::milliseconds deadline) {
    expectedState_ = expectedState;
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, &server_, [this] { finish(fail(kSignInTimedOut)); });
    deadline_.start(deadline);
    return promise_.future();
  }

 private:
  void acceptPending() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      const auto family = socket->peerAddress().protocol();
      if (done_ || (family != QAbstractSocket::IPv4Protocol && family != QAbstractSocket::IPv6Protocol)) {
        drop(socket);
        continue;
      }
      if (const TcpConnectionEnds ends = TcpConnectionEnds::of(*socket); !tcpPeerIsThisUser(ends)) {
        oauthLog()->warn("[oauth] Refused a connection to the sign-in listener from another account ({})",
                         describePeerAccount(ends).toStdString());
        drop(socket);
        continue;
      }
      sockets_.emplace_back(socket);
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] { read(socket, *buffer, false); });
      QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                       [this, socket, buffer] { read(socket, *buffer, true); });
    }
  }

  // Request line, then header lines up to the first blank one (or the end of the stream).
  void read(QTcpSocket* socket, QByteArray& buffer, bool ended) {
    if (done_) return;
    buffer += socket->readAll();
    qsizetype headEnd = -1;
    for (qsizetype start = buffer.indexOf('\n') + 1; start > 0 && start <= buffer.size();) {
      const qsizetype end = buffer.indexOf('\n', start);
      if (end < 0) break;
      if (buffer.mid(start, end - start).trimmed().isEmpty()) {
        headEnd = end;
        break;
      }
      start = end + 1;
    }
    if (headEnd < 0 && !ended) {
      if (buffer.size() > kMaxRequestHead) drop(socket);
      return;
    }
    const qsizetype lineEnd = buffer.indexOf('\n');
    const QByteArray requestLine = lineEnd < 0 ? buffer : buffer.left(lineEnd);
    const auto parameters = callbackParameters(requestLine);
    if (!parameters) {
      // An unreadable request: drop it and keep waiting.
      drop(socket);
      return;
    }
    if (!startPath_.isEmpty() && requestPath(requestLine) == startPath_) {
      startPath_.clear();  // one use
      answer(socket, redirectResponse(std::exchange(startTarget_, QString())));
      return;
    }
    CallbackOutcome outcome = handleCallback(*parameters, expectedState_);
    if (outcome.ignored) oauthLog()->warn("[oauth] Ignored a sign-in callback: {}", outcome.ignored->toStdString());
    answer(socket, outcome.response.isEmpty() ? noContentResponse() : outcome.response);
    if (outcome.code) finish(std::move(*outcome.code));
  }

  void answer(QTcpSocket* socket, const QByteArray& response) {
    if (socket->state() == QAbstractSocket::ConnectedState) {
      std::erase(sockets_, QPointer<QTcpSocket>(socket));
      answerAndClose(socket, response);
    } else {
      drop(socket);
    }
  }

  void finish(Result<QString> result) {
    if (done_) return;
    done_ = true;
    deadline_.stop();
    server_.close();  // frees the port at once
    promise_.addResult(std::move(result));
    promise_.finish();
  }

  QTcpServer server_;
  QTimer deadline_;
  QString expectedState_;
  QByteArray startPath_;
  QString startTarget_;
  std::vector<QPointer<QTcpSocket>> sockets_;
  QPromise<Result<QString>> promise_;
  bool done_ = false;
};

QCoro::Task<Result<QString>> exchangeCode(QString tokenEndpoint, QByteArray body) {
  QNetworkAccessManager client;  // a fresh client for this one request
  QNetworkRequest request{QUrl(tokenEndpoint)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(client.post(request, body),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) co_return fail(reply->errorString());
  const int code = status.toInt();
  const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  const QString statusLine = reason.isEmpty() ? QString::number(code) : QStringLiteral("%1 %2").arg(code).arg(reason);
  co_return idTokenFromReply(code, statusLine, reply->readAll());
}

}  // namespace

QCoro::Task<Result<QString>> googleSignIn(GoogleSignInSettings settings, BrowserOpener openBrowser) {
  if (settings.clientId.isEmpty() || settings.clientSecret.isEmpty()) co_return fail(kNotConfigured);

  auto listener = std::make_unique<CallbackListener>();
  const Result<quint16> port = listener->listen();
  if (!port) co_return port.failure();
  const QString redirectUri = redirectUriFor(*port);
  const PkceAttempt attempt = newAttempt();

  QFuture<Result<QString>> callback = listener->start(attempt.state, settings.callbackDeadline);
  AuthorizationRequest authorization{settings.authorizationEndpoint, settings.clientId, redirectUri, attempt.state,
                                     attempt.challenge};
  QFuture<Result<void>> opened = openBrowser(listener->startAddress(authorizationUrl(authorization)));
  const Result<void> openResult = co_await opened;
  if (!openResult) co_return openResult.failure();

  const Result<QString> code = co_await callback;
  listener.reset();
  if (!code) co_return code.failure();

  const TokenRequest token{*code, settings.clientId, settings.clientSecret, redirectUri, attempt.verifier};
  QByteArray body = tokenRequestBody(token);
  Result<QString> idToken = co_await exchangeCode(settings.tokenEndpoint, std::move(body));
  co_return idToken;
}

}  // namespace korvel::auth
