/*
 * Builds two single-reply requests, one for follow-up suggestions and one for a session summary,
 * and packs the outcome into a JSON object with a `success` flag. Both take the token first,
 * render a prompt from the catalog and wait for the complete reply. The suggestions reply is then
 * cleaned and parsed as JSON, while the summary is passed on as plain text.
 */
#include "ai/suggestions.h"

#include <QJsonDocument>

#include "ai/ai_log.h"
#include "ai/instructions.h"
#include "ai/prompt_catalog.h"
#include "ai/proxy_client.h"
#include "base/text_limits.h"

namespace korvel::ai {

namespace {

QJsonObject suggestionsResult(bool success, QJsonArray suggestions = {}) {
  return QJsonObject{{QStringLiteral("success"), success}, {QStringLiteral("suggestions"), suggestions}};
}

std::optional<QJsonDocument> parseJson(const QString& text) {
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  return doc;
}

// Whichever bracket opens first decides the kind of value, and the cut runs to the last matching
// closer. "Sure: [1, 2] ok" has "[" at 6 and the last "]" at 11, so mid(6, 6) gives "[1, 2]". An
// object that opens before the array is cut out as an object, which parseSuggestions then rejects.
QString cutOutJsonValue(const QString& text) {
  const qsizetype square = text.indexOf(u'[');
  const qsizetype curly = text.indexOf(u'{');
  QChar open, close;
  if (square >= 0 && (curly < 0 || square < curly)) {
    open = u'[';
    close = u']';
  } else if (curly >= 0) {
    open = u'{';
    close = u'}';
  } else {
    return text;
  }
  const qsizetype begin = text.indexOf(open);
  const qsizetype end = text.lastIndexOf(close);
  // A missing closer gives end = -1, so this also covers a reply that was cut short; the text goes
  // on unchanged and the parser decides.
  if (end <= begin) return text;
  return text.mid(begin, end - begin + 1);
}

}  // namespace

// Looks ahead past white space from each comma and drops the comma only before a closer. "[1, 2,
// ]" becomes "[1, 2 ]": the first comma is followed by 2 and stays, and the blanks are still
// copied.
QString removeTrailingCommas(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u',') {
      qsizetype j = i + 1;
      while (j < text.size() && text[j].isSpace()) ++j;
      if (j < text.size() && (text[j] == u']' || text[j] == u'}')) continue;
    }
    out += text[i];
  }
  return out;
}

QJsonArray parseSuggestions(const QString& reply) {
  QString cleaned = reply;
  cleaned.remove(QStringLiteral("```json"));
  cleaned.remove(QStringLiteral("```"));
  cleaned = cutOutJsonValue(cleaned.trimmed());
  std::optional<QJsonDocument> doc = parseJson(cleaned);
  // Second attempt only. The repair does not tell commas inside strings from separators, so a
  // reply that already parses must not go through it.
  if (!doc) doc = parseJson(removeTrailingCommas(cleaned));
  if (!doc || !doc->isArray()) return {};
  const QJsonArray all = doc->array();
  QJsonArray firstFour;
  // Elements are copied as they are, whatever their JSON type.
  for (qsizetype i = 0; i < all.size() && i < 4; ++i) firstFour.append(all.at(i));
  return firstFour;
}

QCoro::Task<QJsonObject> generateSuggestions(AppContext& ctx, QString question, QString answer) {
  Result<QString> token = requireToken(*ctx.state);
  if (!token) co_return suggestionsResult(false);
  const QString text = render(catalog().tasks.suggestions, {{QStringLiteral("question"), truncateScalars(question, 200)},
                                                            {QStringLiteral("answer"), truncateScalars(answer, 400)}});
  QJsonArray parts;
  parts.append(textPart(text));
  ProxyRequest request{QStringLiteral("suggestions"), parts, std::nullopt, std::nullopt};
  Result<QString> reply = co_await callProxyJson(client(ctx), *token, std::move(request));
  if (!reply) {
    aiLog()->error("[ai] Error generating suggestions: {}", reply.error().toStdString());
    co_return suggestionsResult(false);
  }
  // Success means that the proxy replied; a reply without a usable array still gives true, with an
  // empty list.
  co_return suggestionsResult(true, parseSuggestions(*reply));
}

// Members of the wrong type count as absent, and a missing or empty question falls back to the
// type. A second item with type "chat", answer "ok" and no question becomes "2. Type: chat Q:
// chat", then "A: ok" on the next line.
QString summaryItemLines(const QJsonArray& items) {
  QStringList lines;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QJsonObject item = items.at(i).toObject();  // not an object: every member absent
    const QJsonValue type = item.value(QLatin1String("type"));
    const QJsonValue question = item.value(QLatin1String("question"));
    const QJsonValue answer = item.value(QLatin1String("answer"));
    const QString typeText = type.isString() ? type.toString() : QString();
    const QString questionText =
        question.isString() && !question.toString().isEmpty() ? question.toString() : typeText;
    const QString answerText = answer.isString() ? truncateScalars(answer.toString(), 16000) : QString();
    // arg() runs on the numbering literal alone; the item's text is added afterwards, so a "%1"
    // inside it is not taken as a placeholder.
    lines << QStringLiteral("%1. Type: ").arg(i + 1) + typeText + QStringLiteral(" Q: ") + questionText +
                 QStringLiteral("\nA: ") + answerText;
  }
  return lines.join(QStringLiteral("\n\n"));
}

// Unlike generateSuggestions, this hands the error text to the caller and sends a system
// instruction and the session id.
QCoro::Task<QJsonObject> generateSessionSummary(AppContext& ctx, QString sessionId, QJsonArray items) {
  Result<QString> token = requireToken(*ctx.state);
  if (!token) co_return QJsonObject{{QStringLiteral("error"), token.error()}, {QStringLiteral("success"), false}};
  const QString instruction = buildSystemInstruction(*ctx.state, QString());
  const QString text = render(catalog().tasks.sessionSummary, {{QStringLiteral("items"), summaryItemLines(items)}});
  QJsonArray parts;
  parts.append(textPart(text));
  ProxyRequest request{QStringLiteral("summary"), parts, instruction, sessionId};
  Result<QString> reply = co_await callProxyJson(client(ctx), *token, std::move(request));
  if (!reply) co_return QJsonObject{{QStringLiteral("error"), reply.error()}, {QStringLiteral("success"), false}};
  co_return QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("summary"), *reply}};
}

}  // namespace korvel::ai
