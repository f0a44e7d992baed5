#pragma once
// The texts an AI request ends with when it fails, and the rules that pick them.
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <optional>

#include "base/result.h"

namespace korvel::ai {

// A stopped answer (cancel_answer, a replaced answer) ends with exactly this.
inline const QString kAnswerStopped = QStringLiteral("Answer stopped.");
inline const QString kNotAuthenticated = QStringLiteral("Not authenticated. Please sign in to use AI features.");
// Appended (and sent on the channel) when a stream broke off after some text.
inline const QString kInterruptionNotice =
    QStringLiteral("\n\n_Answer ended early because the AI connection was interrupted._");

QString connectTimeoutMessage(std::chrono::milliseconds connect);
QString readTimeoutMessage(std::chrono::milliseconds read);
QString connectionFailedMessage(const QString& detail);

// The message for a non-2xx reply: the body's non-blank `error` string, else
// "AI request failed (<code> <reason phrase>)".
QString proxyErrorMessage(int status, const std::optional<QJsonValue>& body);

// The service's own wording of a usage limit (a stream's error event carries no status).
bool isRateLimitError(const QString& message);

// The error for a non-2xx reply: proxyErrorMessage's text, its kind from the status (429 and
// a body worded as a limit: RateLimit; 401/403: AccessRefused).
Error proxyError(int status, const std::optional<QJsonValue>& body);
// A stream's error event: a limit by its wording, else Other.
Error streamError(const QString& message);

}  // namespace korvel::ai
