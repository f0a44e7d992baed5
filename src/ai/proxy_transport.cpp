/*
 * Sends requests to the AI proxy and turns the replies into answer text or an error.
 * callProxyStream, callProxyJson and prewarmConnection each build a request with proxyRequest and
 * await exchange, which reports a status, a transport failure or both in an Outcome. For a stream,
 * 2xx bytes go to the event splitter as they arrive; other bodies are buffered until the reply
 * ends. The address and the timeouts are process-wide values, guarded by a mutex and atomics,
 * while the network manager comes from the runtime thread.
 */
#include "ai/proxy_transport.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <atomic>

#include "ai/ai_log.h"
#include "ai/event_stream.h"
#include "core/runtime.h"
#include "korvel/build_settings.h"

namespace korvel::ai {

namespace {

// Guards gBuiltInUrl, which setBuiltInProxyUrl may replace while a request is being built.
QMutex gUrlMutex;
QString gBuiltInUrl = QString::fromUtf8(build::kAiProxyUrl);

// Atomics, so the timeouts can be read and changed without a lock; a new value applies to requests
// built afterwards.
std::atomic<std::int64_t> gConnectMs{10000};
std::atomic<std::int64_t> gReadMs{60000};
std::atomic<std::int64_t> gIdleSeconds{90};

const QString kStopped = QStringLiteral("Answer stopped.");

// Builds the request from the address and timeouts in force at this moment. Without a token, as in
// the prewarm, neither the Authorization nor the Content-Type header is set.
QNetworkRequest proxyRequest(const std::optional<QString>& token) {
  const ProxyTimeouts timeouts = proxyTimeouts();
  QNetworkRequest request{QUrl(proxyUrl())};
  // Restarted by every read; QNetworkReply has no overall deadline unless one is set.
  request.setTransferTimeout(int(timeouts.read.count()));
  // How long an unused connection stays pooled; within this time a later request can reuse the one
  // the prewarm opened.
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, int(timeouts.idle.count()));
  // The bearer token must never follow a redirect to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  if (token) {
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }
  return request;
}

// What one HTTP exchange produced.
struct Outcome {
  // Can be set together with failure: a 200 whose body then times out has both, so the answering
  // calls check failure before the status.
  std::optional<int> status;       // set once the response head arrived
  std::optional<QString> failure;  // transport failure (send, connect, read, timeout, abort)
  QByteArray body;                 // the body, unless a 2xx body went to the stream handler
  bool success() const { return status && *status >= 200 && *status <= 299; }
};

// Shared by exchange and the signal handlers it connects. Each handler holds a shared_ptr, so the
// state stays valid for as long as one of them can still run.
struct ExchangeState {
  QNetworkReply* reply = nullptr;
  std::function<void(QByteArrayView)> onStreamBody;  // 2xx bodies go here when set
  QByteArray body;
  bool connectTimedOut = false;
  bool aborted = false;

  // Takes whatever has arrived and routes it by status. A 200 goes to onStreamBody when one is
  // set; a 502, or a reply whose status is not known yet (code 0), is collected in body, where the
  // error text is later looked for.
  void drain() {
    const QByteArray data = reply->readAll();
    if (data.isEmpty()) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (onStreamBody && code >= 200 && code <= 299) {
      onStreamBody(data);
    } else {
      body += data;
    }
  }
};

// The flags are tested before the reply's error code because a user abort and a connect timeout
// both end in abort(), which Qt reports as OperationCanceledError, the same code a read timeout
// can give.
QString describeFailure(const ExchangeState& state) {
  if (state.aborted) return kStopped;
  const ProxyTimeouts timeouts = proxyTimeouts();
  if (state.connectTimedOut) {
    return QStringLiteral("Could not connect to the AI service within %1 ms.").arg(timeouts.connect.count());
  }
  const auto error = state.reply->error();
  // The transfer timeout ends the reply as if aborted; nothing else aborts it here.
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
    return QStringLiteral("The AI service sent no data for %1 ms.").arg(timeouts.read.count());
  }
  return QStringLiteral("AI connection failed: %1").arg(state.reply->errorString());
}

// Deletion is deferred because the coroutine may be resumed from inside the reply's own finished
// signal, where a direct delete would destroy the sender. Disconnecting first keeps the reply's
// later signals from reaching the handlers.
struct LaterDeleter {
  void operator()(QObject* o) const {
    o->disconnect();
    o->deleteLater();
  }
};

// Runs one HTTP exchange: POST when postBody is set, HEAD otherwise. Arguments are taken by value
// because the coroutine suspends while the caller's temporaries may go away; nam is a reference
// and has to outlive the exchange.
QCoro::Task<Outcome> exchange(QNetworkAccessManager& nam, QNetworkRequest request, std::optional<QByteArray> postBody,
                              std::function<void(QByteArrayView)> onStreamBody, std::shared_ptr<AbortHandle> abort) {
  Outcome out;
  // An abort that came before the start sends nothing at all.
  if (abort && abort->isAborted()) {
    out.failure = kStopped;
    co_return out;
  }
  auto state = std::make_shared<ExchangeState>();
  state->onStreamBody = std::move(onStreamBody);
  QNetworkReply* reply = postBody ? nam.post(request, *postBody) : nam.head(request);
  std::unique_ptr<QNetworkReply, LaterDeleter> owner(reply);
  state->reply = reply;

  // QNetworkAccessManager has no connect timeout of its own: time the socket set-up.
  auto* connectTimer = new QTimer(reply);
  connectTimer->setSingleShot(true);
  connectTimer->setInterval(int(proxyTimeouts().connect.count()));
  // Started by the socket, not by the request: on a reused pooled connection no connecting signal
  // comes and the timer never runs. It stops once the request is sent or a response head arrives,
  // and from then on the transfer timeout applies.
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, connectTimer, qOverload<>(&QTimer::start));
  QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
  QObject::connect(connectTimer, &QTimer::timeout, reply, [state] {
    state->connectTimedOut = true;
    state->reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { state->drain(); });
  if (abort) {
    QObject::connect(abort.get(), &AbortHandle::aborted, reply, [state] {
      state->aborted = true;
      state->reply->abort();
    });
    // Looks again after connecting, since an abort raised between the first check and the connect
    // would have emitted its signal with no one listening.
    if (abort->isAborted()) {
      state->aborted = true;
      reply->abort();
    }
  }

  // abort() can finish the reply at once; awaiting a finished signal that has already been emitted
  // would suspend forever.
  if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
  // Picks up bytes that no readyRead announced. A cancelled reply is skipped, as abort() has
  // closed it.
  if (reply->error() != QNetworkReply::OperationCanceledError) state->drain();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) out.status = status.toInt();
  out.body = std::move(state->body);
  // Qt reports 4xx/5xx as reply errors too; those are answered from the status instead.
  const bool httpError = out.status && !out.success();
  // A 404 makes Qt report an error, but it has a status, so failure stays empty and the caller
  // builds the message from status and body. A 200 that breaks off midway is a failure. The two
  // flags count whatever the status is.
  if (state->aborted || state->connectTimedOut || (reply->error() != QNetworkReply::NoError && !httpError)) {
    out.failure = describeFailure(*state);
  }
  co_return out;
}

// Returns the body only if it parses as a JSON object or array. An HTML error page or an empty
// body gives nullopt, and the message then falls back to the status code.
std::optional<QJsonValue> parseErrorBody(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  if (doc.isObject()) return QJsonValue(doc.object());
  if (doc.isArray()) return QJsonValue(doc.array());
  return std::nullopt;
}

}  // namespace

QString proxyUrl() {
  if (qEnvironmentVariableIsSet("AI_PROXY_URL")) {
    const QByteArray raw = qgetenv("AI_PROXY_URL");
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoding happens in this assignment, so hasError is meaningful only after it. A value
    // that is not valid UTF-8 is ignored in favour of the built-in address.
    const QString value = decoder(raw);
    if (!decoder.hasError()) return value;
  }
  QMutexLocker lock(&gUrlMutex);
  return gBuiltInUrl;
}

ProxyTimeouts proxyTimeouts() {
  return {std::chrono::milliseconds(gConnectMs.load()), std::chrono::milliseconds(gReadMs.load()),
          std::chrono::seconds(gIdleSeconds.load())};
}

// Each value is stored on its own; the three are not swapped as one unit.
void setProxyTimeouts(const ProxyTimeouts& timeouts) {
  gConnectMs = timeouts.connect.count();
  gReadMs = timeouts.read.count();
  gIdleSeconds = timeouts.idle.count();
}

// A QNetworkAccessManager may be used only from the thread it lives in, so callers have to be on
// the runtime thread.
QNetworkAccessManager& client(AppContext& ctx) { return *ctx.runtimeThread->network(); }

Result<QString> requireToken(AppState& state) {
  const std::optional<QString> token = state.auth_token.get();
  // An empty token counts as signed out, so no request goes out with a bare "Bearer " header.
  if (!token || token->isEmpty()) return fail(kNotAuthenticated);
  return *token;
}

QJsonObject buildProxyBody(ProxyRequest request) {
  QJsonObject body;
  body.insert(QStringLiteral("op"), request.op);
  body.insert(QStringLiteral("parts"), std::move(request.parts));
  // Only an unset optional is left out; one that holds an empty string is still written.
  if (request.sessionId) body.insert(QStringLiteral("sessionId"), *request.sessionId);
  if (request.systemInstruction) body.insert(QStringLiteral("systemInstruction"), *request.systemInstruction);
  return body;
}

QCoro::Task<Result<QString>> callProxyStream(QNetworkAccessManager& nam, QString token, ProxyRequest request,
                                             OnDelta onDelta, std::shared_ptr<AbortHandle> abort) {
  const QByteArray body = QJsonDocument(buildProxyBody(std::move(request))).toJson(QJsonDocument::Compact);
  // Answer and splitter are shared with the chunk handler, which lives in the exchange state and
  // can outlast this frame until the reply is deleted.
  auto answer = std::make_shared<StreamAnswer>(std::move(onDelta));
  auto splitter = std::make_shared<EventSplitter>();
  auto onChunk = [answer, splitter](QByteArrayView chunk) {
    splitter->feed(chunk, [&](const QString& event) { answer->handleEvent(event); });
  };
  Outcome out = co_await exchange(nam, proxyRequest(token), body, onChunk, abort);
  if (out.failure) co_return fail(*out.failure);
  if (!out.success()) co_return fail(proxyErrorMessage(*out.status, parseErrorBody(out.body)));

  // The last event may lack its closing blank line when the stream ends, so what the splitter
  // still holds is handled as one more event. This comes before the error check because that event
  // may itself be the error.
  const QString rest = splitter->takeRest();
  if (!rest.trimmed().isEmpty()) answer->handleEvent(rest);
  if (const auto& error = answer->error()) {
    // A usage limit fails the whole call, even after some text. Another error does so only when no
    // text came: "Hel" followed by "upstream closed" keeps the partial answer and adds the notice.
    if (isRateLimitError(*error) || answer->text().isEmpty()) co_return fail(*error);
    aiLog()->warn("[ai] Stream ended early; marking partial response. Cause: {}", error->toStdString());
    answer->appendNotice(kInterruptionNotice);
  }
  co_return answer->text();
}

QCoro::Task<Result<QString>> callProxyJson(QNetworkAccessManager& nam, QString token, ProxyRequest request) {
  const QByteArray body = QJsonDocument(buildProxyBody(std::move(request))).toJson(QJsonDocument::Compact);
  // With no stream handler even a 2xx body is buffered, so it can be parsed in one piece below. No
  // abort handle is passed, so this call cannot be cancelled.
  Outcome out = co_await exchange(nam, proxyRequest(token), body, {}, {});
  if (out.failure) co_return fail(*out.failure);
  if (!out.success()) co_return fail(proxyErrorMessage(*out.status, parseErrorBody(out.body)));
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(out.body, &error);
  if (error.error != QJsonParseError::NoError) {
    co_return fail(QStringLiteral("Could not read the AI reply: %1").arg(error.errorString()));
  }
  // A reply that is valid JSON but has no string `text`, or is an array, gives an empty answer and
  // not an error.
  const QJsonValue text = doc.object().value(QLatin1String("text"));
  co_return text.isString() ? text.toString() : QString();
}

QString reasonPhrase(int status) {
  switch (status) {
    case 100: return QStringLiteral("Continue");
    case 101: return QStringLiteral("Switching Protocols");
    case 102: return QStringLiteral("Processing");
    case 103: return QStringLiteral("Early Hints");
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 203: return QStringLiteral("Non-Authoritative Information");
    case 204: return QStringLiteral("No Content");
    case 205: return QStringLiteral("Reset Content");
    case 206: return QStringLiteral("Partial Content");
    case 207: return QStringLiteral("Multi-Status");
    case 208: return QStringLiteral("Already Reported");
    case 226: return QStringLiteral("IM Used");
    case 300: return QStringLiteral("Multiple Choices");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 303: return QStringLiteral("See Other");
    case 304: return QStringLiteral("Not Modified");
    case 305: return QStringLiteral("Use Proxy");
    case 307: return QStringLiteral("Temporary Redirect");
    case 308: return QStringLiteral("Permanent Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 402: return QStringLiteral("Payment Required");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 406: return QStringLiteral("Not Acceptable");
    case 407: return QStringLiteral("Proxy Authentication Required");
    case 408: return QStringLiteral("Request Timeout");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 411: return QStringLiteral("Length Required");
    case 412: return QStringLiteral("Precondition Failed");
    case 413: return QStringLiteral("Content Too Large");
    case 414: return QStringLiteral("URI Too Long");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 416: return QStringLiteral("Range Not Satisfiable");
    case 417: return QStringLiteral("Expectation Failed");
    case 421: return QStringLiteral("Misdirected Request");
    case 422: return QStringLiteral("Unprocessable Content");
    case 423: return QStringLiteral("Locked");
    case 424: return QStringLiteral("Failed Dependency");
    case 425: return QStringLiteral("Too Early");
    case 426: return QStringLiteral("Upgrade Required");
    case 428: return QStringLiteral("Precondition Required");
    case 429: return QStringLiteral("Too Many Requests");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    case 451: return QStringLiteral("Unavailable For Legal Reasons");
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    case 505: return QStringLiteral("HTTP Version Not Supported");
    case 506: return QStringLiteral("Variant Also Negotiates");
    case 507: return QStringLiteral("Insufficient Storage");
    case 508: return QStringLiteral("Loop Detected");
    case 510: return QStringLiteral("Not Extended");
    case 511: return QStringLiteral("Network Authentication Required");
    // An empty phrase makes proxyErrorMessage print the code alone, so 418 becomes "AI request
    // failed (418)".
    default: return {};
  }
}

QString proxyErrorMessage(int status, const std::optional<QJsonValue>& body) {
  if (body && body->isObject()) {
    const QJsonValue error = body->toObject().value(QLatin1String("error"));
    // Returned untrimmed; the trim only decides whether it is blank. A 503 with {"error": " "}
    // therefore reads "AI request failed (503 Service Unavailable)".
    if (error.isString() && !error.toString().trimmed().isEmpty()) return error.toString();
  }
  const QString phrase = reasonPhrase(status);
  const QString code = QStringLiteral("%1").arg(status, 3, 10, QLatin1Char('0'));
  return QStringLiteral("AI request failed (%1)").arg(phrase.isEmpty() ? code : code + u' ' + phrase);
}

bool isRateLimitError(const QString& message) {
  if (message.contains(QLatin1String("429"))) return true;
  // Lowered once so that the lower-case needles match any casing, such as "Quota" or "Rate Limit".
  const QString lower = message.toLower();
  for (const char* needle : {"too many requests", "quota", "rate limit", "ratelimit"}) {
    if (lower.contains(QLatin1String(needle))) return true;
  }
  return false;
}

QCoro::Task<> prewarmConnection(QNetworkAccessManager& nam) {
  QElapsedTimer timer;
  timer.start();
  Outcome out = co_await exchange(nam, proxyRequest(std::nullopt), std::nullopt, {}, {});
  // Any status counts as success, even 401 or 404: a reply proves the connection was opened, which
  // is all the prewarm is after. A failure is only logged, and the first real request then
  // connects by itself.
  if (out.status) {
    aiLog()->info("[ai] Proxy connection prewarmed in {}",
                  formatElapsed(std::chrono::nanoseconds(timer.nsecsElapsed())).toStdString());
  } else {
    aiLog()->debug("[ai] Proxy prewarm skipped: {}", out.failure.value_or(QString()).toStdString());
  }
}

// Picks the largest unit that fits and prints an exact decimal: 1234500000 ns gives "1.2345s" and
// 2000000 ns gives "2ms". Negative input is clamped to zero and prints "0ns".
QString formatElapsed(std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = std::max<std::int64_t>(0, elapsed.count());
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  // Ordered from largest to smallest, since the loop takes the first unit that fits; digits is the
  // number of decimal places one unit holds in nanoseconds.
  static constexpr Unit units[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "µs"}};
  for (const Unit& unit : units) {
    if (ns < unit.size) continue;
    QString text = QString::number(ns / unit.size);
    // The zero padding keeps the place value: 1050 ns leaves a remainder of 50, padded to "050"
    // and trimmed to "05", so the result is 1.05µs and not 1.5µs.
    QString fraction = QStringLiteral("%1").arg(ns % unit.size, unit.digits, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0')) fraction.chop(1);
    if (!fraction.isEmpty()) text += u'.' + fraction;
    return text + QString::fromUtf8(unit.name);
  }
  return QString::number(ns) + QStringLiteral("ns");
}

}  // namespace korvel::ai

namespace korvel {

// Changes only the fallback address: a readable AI_PROXY_URL still wins. Requests already built
// keep their old address.
void setBuiltInProxyUrl(const QString& url) {
  QMutexLocker lock(&ai::gUrlMutex);
  ai::gBuiltInUrl = url;
}

void startPrewarm(AppContext& ctx) {
  // The network manager is fetched inside the posted function, so it is touched on the runtime
  // thread only. The returned task is dropped and the coroutine runs on by itself; ctx is held by
  // pointer and has to outlive the posted call.
  ctx.runtimeThread->post([c = &ctx] { ai::prewarmConnection(ai::client(*c)); });
}

}  // namespace korvel
