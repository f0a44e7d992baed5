#pragma once
// The client of the AI proxy: endpoint, request body, the streamed and JSON response
// modes, the start-up prewarm and the identity-token slot (error texts: proxy_errors.h).
// Every request goes through the runtime thread's shared QNetworkAccessManager with the
// address and timeouts AppContext carries; call these coroutines on the runtime thread only.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ai/proxy_errors.h"
#include "base/abort_handle.h"
#include "base/result.h"
#include "core/app_context.h"

namespace korvel::ai {

// What the client holds of one reply at most: a buffered body (JSON and error replies), and
// an event of the stream still waiting for its blank line. A reply past them is cut off.
inline constexpr qsizetype kMaxReplyBodyBytes = 8 * 1024 * 1024;
inline constexpr qsizetype kMaxPendingEventBytes = 1024 * 1024;
inline const QString kReplyTooLarge = QStringLiteral("The AI service sent a reply too large to read.");

// The proxy endpoint: AI_PROXY_URL when set (read on every request, used unchanged),
// otherwise the settings' built-in address.
QString proxyUrl(const ProxySettings& settings);

// The shared HTTP client (the runtime thread's QNetworkAccessManager) with the settings
// of this request; copied into each call so a request keeps the settings it began with.
struct ProxyClient {
  QNetworkAccessManager* network = nullptr;
  ProxySettings settings;
};
ProxyClient client(AppContext& ctx);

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
QCoro::Task<Result<QString>> callProxyStream(ProxyClient client, QString token, ProxyRequest request,
                                             OnDelta onDelta, std::shared_ptr<AbortHandle> abort = {});

// POSTs the request and returns the reply's `text` (empty when it has none).
QCoro::Task<Result<QString>> callProxyJson(ProxyClient client, QString token, ProxyRequest request);

// HEAD to the endpoint to open a pooled connection before the first answer.
QCoro::Task<> prewarmConnection(ProxyClient client);

}  // namespace korvel::ai

namespace korvel {
// Start-up step: runs the proxy prewarm on the runtime thread, detached.
void startPrewarm(AppContext& ctx);
}  // namespace korvel
