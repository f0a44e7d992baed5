#include "ai/proxy_errors.h"

#include <QJsonObject>

#include "base/http_status.h"

namespace korvel::ai {

QString connectTimeoutMessage(std::chrono::milliseconds connect) {
  return QStringLiteral("Could not connect to the AI service within %1 ms.").arg(connect.count());
}

QString readTimeoutMessage(std::chrono::milliseconds read) {
  return QStringLiteral("The AI service sent no data for %1 ms.").arg(read.count());
}

QString connectionFailedMessage(const QString& detail) { return QStringLiteral("AI connection failed: %1").arg(detail); }

QString proxyErrorMessage(int status, const std::optional<QJsonValue>& body) {
  if (body && body->isObject()) {
    const QJsonValue error = body->toObject().value(QLatin1String("error"));
    if (error.isString() && !error.toString().trimmed().isEmpty()) return error.toString();
  }
  const QString phrase = httpReasonPhrase(status);
  const QString code = QStringLiteral("%1").arg(status, 3, 10, QLatin1Char('0'));
  return QStringLiteral("AI request failed (%1)").arg(phrase.isEmpty() ? code : code + u' ' + phrase);
}

bool isRateLimitError(const QString& message) {
  if (message.contains(QLatin1String("429"))) return true;
  const QString lower = message.toLower();
  for (const char* needle : {"too many requests", "quota", "rate limit", "ratelimit"}) {
    if (lower.contains(QLatin1String(needle))) return true;
  }
  return false;
}

}  // namespace korvel::ai
