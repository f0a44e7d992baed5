/*
 * Sends AI requests to the proxy over HTTP and turns the replies into text or errors. Streaming
 * calls, plain JSON calls and the prewarm all go through exchange(), which owns the network reply,
 * applies the time and size limits and returns an Outcome. Callers look at the transport failure
 * first, then the HTTP status, and only then the body. During an exchange the signal handlers
 * share one ExchangeState, whose flags record why a reply was cut short. The prewarm uses the same
 * network manager as later requests, so they can reuse its connection.
 */
#include "ai/proxy_client.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include "ai/ai_log.h"
#include "ai/event_stream.h"
#include "base/duration.h"
#include "core/runtime.h"

namespace korvel::ai {

namespace {

QNetworkRequest proxyRequest(const ProxySettings& settings, const std::optional<QString>& token) {
  QNetworkRequest request{QUrl(proxyUrl(settings))};
  // Restarted by every read; QNetworkReply has no overall deadline unless one is set.
  request.setTransferTimeout(int(settings.read.count()));
  // Qt keeps an unused connection open for this long, which is what lets a prewarmed one serve a
  // later request.
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, int(settings.idle.count()));
  // The bearer token must never follow a redirect to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  // The prewarm passes no token, so its HEAD request carries neither of these headers.
  if (token) {
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }
  return request;
}

// What one HTTP exchange produced.
struct Outcome {
  std::optional<int> status;       // set once the response head arrived
  std::optional<Error> failure;    // transport failure (send, connect, read, timeout, abort)
  QByteArray body;                 // the body, unless a 2xx body went to the stream handler
  bool success() const { return status && *status >= 200 && *status <= 299; }
};

// Shared by the signal handlers of one exchange. Those handlers hold it through a shared_ptr, so
// it lasts as long as any of them is connected.
struct ExchangeState {
  ProxySettings settings;
  QNetworkReply* reply = nullptr;
  std::function<bool(QByteArrayView)> onStreamBody;  // 2xx bodies go here when set; false: too much
  QByteArray body;
  bool connectTimedOut = false;
  bool aborted = false;
  bool sent = false;
  bool tooLarge = false;

  // Qt 6.4 can leave a pooled connection unusable when a request it has not written yet is
  // aborted: every later request to the host then waits for good. Such a request is stopped
  // as soon as it has been sent instead.
  void stop() {
    // The flag is set even when the abort has to wait; the requestSent handler in exchange() sees
    // it and aborts then.
    aborted = true;
    if (sent) reply->abort();
  }

  // Takes what has arrived so far. A 2xx body goes to the stream handler if there is one; other
  // bodies are collected, so an error reply to a streaming call can still be parsed for its
  // message.
  void drain() {
    // Once the limit is hit the rest of the reply is ignored, including in the final call after
    // the reply has finished.
    if (tooLarge) return;
    const QByteArray data = reply->readAll();
    if (data.isEmpty()) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    // A server that never stops (or never ends an event) must not fill the memory.
    if (onStreamBody && code >= 200 && code <= 299) {
      tooLarge = !onStreamBody(data);
    } else if (body.size() + data.size() > kMaxReplyBodyBytes) {
      tooLarge = true;
    } else {
      body += data;
    }
    if (tooLarge) reply->abort();
  }
};

// The flags come before Qt's error code because a stop, an oversized reply and a connect timeout
// all end in abort(), which Qt reports with the same code.
Error describeFailure(const ExchangeState& state) {
  if (state.aborted) return fail(kAnswerStopped, ErrorKind::Stopped);
  if (state.tooLarge) return fail(kReplyTooLarge);
  if (state.connectTimedOut) return fail(connectTimeoutMessage(state.settings.connect), ErrorKind::Offline);
  const auto error = state.reply->error();
  // The transfer timeout ends the reply as if aborted; nothing else aborts it here.
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
    return fail(readTimeoutMessage(state.settings.read), ErrorKind::TimedOut);
  }
  return fail(connectionFailedMessage(state.reply->errorString()), ErrorKind::Offline);
}

// The coroutine can be resumed by the reply's own finished signal, so deleting the reply on the
// spot could destroy it while it is still emitting. Disconnecting first keeps its signals from
// reaching the handlers in the meantime.
struct LaterDeleter {
  void operator()(QObject* o) const {
    o->disconnect();
    o->deleteLater();
  }
};

// Runs one request to its end. With a postBody it sends a POST, otherwise a HEAD. The parameters
// are taken by value because the coroutine can outlive the caller's temporaries while it is
// suspended.
QCoro::Task<Outcome> exchange(ProxyClient client, std::optional<QString> token, std::optional<QByteArray> postBody,
                              std::function<bool(QByteArrayView)> onStreamBody, std::shared_ptr<AbortHandle> abort) {
  Outcome out;
  if (abort && abort->isAborted()) {
    out.failure = fail(kAnswerStopped, ErrorKind::Stopped);
    co_return out;
  }
  auto state = std::make_shared<ExchangeState>();
  state->settings = client.settings;
  state->onStreamBody = std::move(onStreamBody);
  const QNetworkRequest request = proxyRequest(client.settings, token);
  QNetworkAccessManager& nam = *client.network;
  QNetworkReply* reply = postBody ? nam.post(request, *postBody) : nam.head(request);
  std::unique_ptr<QNetworkReply, LaterDeleter> owner(reply);
  state->reply = reply;

  // QNetworkAccessManager has no connect timeout of its own: time the socket set-up.
  auto* connectTimer = new QTimer(reply);
  connectTimer->setSingleShot(true);
  connectTimer->setInterval(int(client.settings.connect.count()));
  // A request on an already open connection doesn't start a new socket, so the timer doesn't run
  // for it. The timer stops once the request is sent or the response head arrives; from then on
  // the transfer timeout applies.
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, connectTimer, qOverload<>(&QTimer::start));
  QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
  QObject::connect(connectTimer, &QTimer::timeout, reply, [state] {
    // The flag must be set before abort(), which can finish the reply at once, or the failure
    // would be described as a read timeout.
    state->connectTimedOut = true;
    state->reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { state->drain(); });
  if (abort) {
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [state] {
      state->sent = true;
      if (state->aborted) state->reply->abort();
    });
    QObject::connect(abort.get(), &AbortHandle::aborted, reply, [state] { state->stop(); });
    // A stop made after the check at the top but before the connect above would not reach the
    // handler, so it is looked for once more.
    if (abort->isAborted()) state->stop();
  }

  // If the reply has already finished, its signal is gone and waiting for it would never end.
  if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
  // Collects whatever came in since the last readyRead. After a cancelled reply there is nothing
  // more to keep.
  if (reply->error() != QNetworkReply::OperationCanceledError) state->drain();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) out.status = status.toInt();
  out.body = std::move(state->body);
  // Qt reports 4xx/5xx as reply errors too; those are answered from the status instead.
  const bool httpError = out.status && !out.success();
  if (state->aborted || state->tooLarge || state->connectTimedOut ||
      (reply->error() != QNetworkReply::NoError && !httpError)) {
    out.failure = describeFailure(*state);
  }
  co_return out;
}

// An empty or unreadable body gives nullopt, so the caller still has the status to build its error
// from.
std::optional<QJsonValue> parseErrorBody(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  if (doc.isObject()) return QJsonValue(doc.object());
  if (doc.isArray()) return QJsonValue(doc.array());
  return std::nullopt;
}

}  // namespace

QString proxyUrl(const ProxySettings& settings) {
  if (qEnvironmentVariableIsSet("AI_PROXY_URL")) {
    const QByteArray raw = qgetenv("AI_PROXY_URL");
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString value = decoder(raw);
    // The decoder knows of bad bytes only after the conversion above. A value that isn't valid
    // UTF-8 is passed over for the built-in address.
    if (!decoder.hasError()) return value;
  }
  return settings.builtInUrl;
}

ProxyClient client(AppContext& ctx) { return {ctx.runtimeThread->network(), ctx.proxy}; }

Result<QString> requireToken(AppState& state) {
  const std::optional<QString> token = state.auth_token.get();
  // An empty token is treated like a missing one, so no request goes out with a blank bearer
  // value.
  if (!token || token->isEmpty()) return fail(kNotAuthenticated, ErrorKind::AccessRefused);
  return *token;
}

QJsonObject buildProxyBody(ProxyRequest request) {
  QJsonObject body;
  body.insert(QStringLiteral("op"), request.op);
  body.insert(QStringLiteral("parts"), std::move(request.parts));
  // Optional members are left out when absent, not sent as null.
  if (request.sessionId) body.insert(QStringLiteral("sessionId"), *request.sessionId);
  if (request.systemInstruction) body.insert(QStringLiteral("systemInstruction"), *request.systemInstruction);
  return body;
}

QCoro::Task<Result<QString>> callProxyStream(ProxyClient client, QString token, ProxyRequest request,
                                             OnDelta onDelta, std::shared_ptr<AbortHandle> abort) {
  const QByteArray body = QJsonDocument(buildProxyBody(std::move(request))).toJson(QJsonDocument::Compact);
  auto answer = std::make_shared<StreamAnswer>(std::move(onDelta));
  auto splitter = std::make_shared<EventSplitter>();
  // Chunks can cut an event anywhere, so the splitter holds the unfinished part until the rest
  // arrives. Returning false when that part grows too long makes drain() abort the reply.
  auto onChunk = [answer, splitter](QByteArrayView chunk) {
    splitter->feed(chunk, [&](const QString& event) { answer->handleEvent(event); });
    return splitter->pending() <= kMaxPendingEventBytes;
  };
  Outcome out = co_await exchange(client, token, body, onChunk, abort);
  if (out.failure) co_return *out.failure;
  if (!out.success()) co_return proxyError(*out.status, parseErrorBody(out.body));

  // The last event may arrive without its closing separator and would be lost if it were not
  // handled here.
  const QString rest = splitter->takeRest();
  if (!rest.trimmed().isEmpty()) answer->handleEvent(rest);
  if (const auto& error = answer->error()) {
    Error failure = streamError(*error);
    // A rate limit always fails the call, and so does an error before any text came. Any other
    // error after some text keeps that text and adds the notice, so the caller gets a partial
    // answer as a success.
    if (failure.kind == ErrorKind::RateLimit || answer->text().isEmpty()) co_return failure;
    aiLog()->warn("[ai] Stream ended early; marking partial response. Cause: {}", error->toStdString());
    answer->appendNotice(kInterruptionNotice);
  }
  co_return answer->text();
}

QCoro::Task<Result<QString>> callProxyJson(ProxyClient client, QString token, ProxyRequest request) {
  const QByteArray body = QJsonDocument(buildProxyBody(std::move(request))).toJson(QJsonDocument::Compact);
  Outcome out = co_await exchange(client, token, body, {}, {});
  if (out.failure) co_return *out.failure;
  if (!out.success()) co_return proxyError(*out.status, parseErrorBody(out.body));
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(out.body, &error);
  if (error.error != QJsonParseError::NoError) {
    co_return fail(QStringLiteral("Could not read the AI reply: %1").arg(error.errorString()));
  }
  // A reply without a string under "text" counts as a success with empty text, and so does a reply
  // whose root is an array.
  const QJsonValue text = doc.object().value(QLatin1String("text"));
  co_return text.isString() ? text.toString() : QString();
}

QCoro::Task<> prewarmConnection(ProxyClient client) {
  QElapsedTimer timer;
  timer.start();
  Outcome out = co_await exchange(client, std::nullopt, std::nullopt, {}, {});
  // Any status will do, even 404 or 405: it shows that the connection was made, which is all the
  // prewarm wants.
  if (out.status) {
    aiLog()->info("[ai] Proxy connection prewarmed in {}",
                  formatDuration(std::chrono::nanoseconds(timer.nsecsElapsed())).toStdString());
  } else {
    aiLog()->debug("[ai] Proxy prewarm skipped: {}", out.failure ? out.failure->message.toStdString() : std::string());
  }
}

}  // namespace korvel::ai

namespace korvel {

// Posted because a network manager must be used on its own thread. The task is not awaited: it
// starts at once and runs on after its handle is dropped. Only the pointer to ctx is captured, so
// ctx must still exist when the posted call runs.
void startPrewarm(AppContext& ctx) {
  ctx.runtimeThread->post([c = &ctx] { ai::prewarmConnection(ai::client(*c)); });
}

}  // namespace korvel
