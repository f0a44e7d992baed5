#pragma once
// The client of the hosted AI proxy: endpoint, request body, the streamed and JSON
// response modes, error messages, the start-up prewarm and the identity-token slot.
// Every request goes through the runtime thread's shared QNetworkAccessManager; call
// these coroutines on the runtime thread only.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/app_context.h"
#include "base/abort_handle.h"
#include "base/result.h"

namespace korvel::ai {

inline const QString kNotAuthenticated = QStringLiteral("Not authenticated. Please sign in to use AI features.");
// Appended (and sent on the channel) when a stream broke off after some text.
inline const QString kInterruptionNotice =
    QStringLiteral("\n\n_Answer ended early because the AI connection was interrupted._");

// The proxy endpoint: AI_PROXY_URL when set (read on every request, used unchanged),
// otherwise the built-in default.
QString proxyUrl();

// Timeouts of the shared client. connect: TCP/TLS set-up; read: the wait for the
// response head and every pause between body reads (restarts after each read);
// idle: how long a pooled connection is kept. There is no overall deadline.
struct ProxyTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds read{60000};
  std::chrono::seconds idle{90};
};
ProxyTimeouts proxyTimeouts();
void setProxyTimeouts(const ProxyTimeouts& timeouts);  // tests shorten them

// The shared HTTP client (the runtime thread's QNetworkAccessManager).
QNetworkAccessManager& client(AppContext& ctx);

// The token, copied out under its lock, or the not-authenticated error.
Result<QString> requireToken(AppState& state);

struct ProxyRequest {
  QString op;
  QJsonArray parts;
  std::optional<QString> systemInstruction;
  std::optional<QString> sessionId;
};

// The request body; absent optional members are omitted. Keys come out sorted because
// QJsonObject keeps its members in key order.
QJsonObject buildProxyBody(ProxyRequest request);

using OnDelta = std::function<void(const QString&)>;

// POSTs the request and reads the event stream; onDelta gets every fragment (and the
// interruption notice) in order. An abort handle, when given, cancels the exchange.
QCoro::Task<Result<QString>> callProxyStream(QNetworkAccessManager& client, QString token, ProxyRequest request,
                                             OnDelta onDelta, std::shared_ptr<AbortHandle> abort = {});

// POSTs the request and returns the reply's `text` (empty when it has none).
QCoro::Task<Result<QString>> callProxyJson(QNetworkAccessManager& client, QString token, ProxyRequest request);

// The message for a non-2xx reply: the body's non-blank `error` string, else
// "AI request failed (<code> <reason phrase>)".
QString proxyErrorMessage(int status, const std::optional<QJsonValue>& body);
QString reasonPhrase(int status);  // RFC 9110 (and the IANA registry); empty when unknown

bool isRateLimitError(const QString& message);

// HEAD to the endpoint to open a pooled connection before the first answer.
QCoro::Task<> prewarmConnection(QNetworkAccessManager& client);

// A duration the way the log lines write it: "312.5ms", "1.25s", "40µs".
QString formatElapsed(std::chrono::nanoseconds elapsed);

}  // namespace korvel::ai

namespace korvel {
// Replaces the built-in default endpoint (start-up points it at the local services in local mode).
void setBuiltInProxyUrl(const QString& url);
// Start-up step: runs the proxy prewarm on the runtime thread, detached.
void startPrewarm(AppContext& ctx);
}  // namespace korvel
