#pragma once
// The two short JSON tasks: follow-up suggestions for an answer, and the session summary.
// Both report failure inside their result object.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>

#include "core/app_context.h"

namespace korvel::ai {

// The reply's suggestion list: fences removed, the JSON value cut out, trailing commas
// repaired; at most four elements; empty when the reply is not a usable array.
QJsonArray parseSuggestions(const QString& reply);
// Removes every comma whose next non-white-space character is "]" or "}".
QString removeTrailingCommas(const QString& text);

QCoro::Task<QJsonObject> generateSuggestions(AppContext& ctx, QString question, QString answer);

// "{n}. Type: {type} Q: {question}\nA: {answer}" per item, joined by a blank line.
QString summaryItemLines(const QJsonArray& items);
QCoro::Task<QJsonObject> generateSessionSummary(AppContext& ctx, QString sessionId, QJsonArray items);

}  // namespace korvel::ai
