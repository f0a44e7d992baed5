/*
 * Turns failed AI requests into a message text and an ErrorKind. A reply with a status goes
 * through proxyError, which takes its text from proxyErrorMessage and then classifies it; an error
 * event inside a stream has no status, so streamError judges it by wording alone. Both use
 * isRateLimitError for that wording.
 */
#include "ai/proxy_errors.h"

#include <QJsonObject>
#include <QRegularExpression>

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
  // Padded to three digits, so 7 would show as 007; a status without a known phrase shows the code
  // alone.
  const QString code = QStringLiteral("%1").arg(status, 3, 10, QLatin1Char('0'));
  return QStringLiteral("AI request failed (%1)").arg(phrase.isEmpty() ? code : code + u' ' + phrase);
}

bool isRateLimitError(const QString& message) {
  if (message.contains(QLatin1String("429")) || message.contains(QLatin1String("AI_QUOTA_EXCEEDED"))) return true;
  // Built once, on first use. The .? admits one optional character between the words, so
  // ratelimit, rate-limit and RATE_LIMIT all match.
  static const QRegularExpression wording(QStringLiteral("too many requests|quota|rate.?limit|resource.?exhausted"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
  return wording.match(message).hasMatch();
}

Error proxyError(int status, const std::optional<QJsonValue>& body) {
  QString message = proxyErrorMessage(status, body);
  ErrorKind kind = ErrorKind::Other;
  // Tested before 401/403, so a 403 whose body mentions a quota becomes RateLimit, not
  // AccessRefused.
  if (status == 429 || isRateLimitError(message)) {
    kind = ErrorKind::RateLimit;
  } else if (status == 401 || status == 403) {
    kind = ErrorKind::AccessRefused;
  }
  return fail(std::move(message), kind);
}

Error streamError(const QString& message) {
  return fail(message, isRateLimitError(message) ? ErrorKind::RateLimit : ErrorKind::Other);
}

}  // namespace korvel::ai
