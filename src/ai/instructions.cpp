/*
 * Builds the parts of a model request that surround the question. Decoded history becomes
 * user/model contents, the catalog's prompts and the stored user context become the system
 * instruction, and small helpers shape the JSON that both use or that callers add for their own
 * text and images. The user context lives in the app state: it is trimmed and shortened when set,
 * and read afresh for each instruction.
 */
#include "ai/instructions.h"

#include "ai/prompt_catalog.h"
#include "base/text_limits.h"

namespace korvel::ai {

// Decodes strictly: one bad element rejects the whole argument, naming its zero-based index, so a
// bad third pair is "element 2". An empty array gives an empty list, which historyContents treats
// like no history.
RecentContext readRecentContext(const ArgReader& reader, const QString& key) {
  const std::optional<QJsonValue> value = reader.optionalValue(key);
  if (!value) return std::nullopt;
  if (!value->isArray()) reader.reject(key, QStringLiteral("expected an array of question/answer pairs or null"));
  std::vector<QaPair> pairs;
  const QJsonArray array = value->toArray();
  pairs.reserve(array.size());
  for (qsizetype i = 0; i < array.size(); ++i) {
    // toObject() gives an empty object for other JSON types, so the lookups below work on any
    // element and the check after them decides.
    const QJsonObject pair = array.at(i).toObject();
    const QJsonValue question = pair.value(QLatin1String("question"));
    const QJsonValue answer = pair.value(QLatin1String("answer"));
    if (!array.at(i).isObject() || !question.isString() || !answer.isString()) {
      reader.reject(key, QStringLiteral("element %1 must have string `question` and `answer`").arg(i));
    }
    pairs.push_back({question.toString(), answer.toString()});
  }
  return pairs;
}

// Joins the sections with blank lines and leaves out empty ones entirely. With no mode prompt and
// no context the result is the base prompt alone.
QString buildSystemInstruction(AppState& state, const QString& modePrompt) {
  const PromptCatalog& prompts = catalog();
  QString instruction = prompts.system.base;
  if (!modePrompt.isEmpty()) instruction += QStringLiteral("\n\n") + modePrompt;
  const std::optional<QString> context = state.user_context.get();
  if (context) {
    const QString trimmed = context->trimmed();
    if (!trimmed.isEmpty()) instruction += QStringLiteral("\n\n") + prompts.system.userContextPrefix + u'\n' + trimmed;
  }
  return instruction;
}

QJsonArray historyContents(const RecentContext& history) {
  QJsonArray contents;
  if (!history) return contents;
  // With five pairs first is 2, so pairs 2, 3 and 4 are sent, oldest first. The size is compared
  // before subtracting because it is unsigned and would wrap for shorter lists.
  const std::size_t first = history->size() > 3 ? history->size() - 3 : 0;
  for (std::size_t i = first; i < history->size(); ++i) {
    const QaPair& pair = (*history)[i];
    QString question = pair.question.trimmed();
    // A spoken question may arrive blank or as the placeholder "voice question" in any letter
    // case. A neutral sentence takes its place, so that the user turn before the answer is kept
    // and not empty.
    if (question.isEmpty() || question.compare(QLatin1String("voice question"), Qt::CaseInsensitive) == 0) {
      question = QStringLiteral("Previous spoken question (transcript unavailable).");
    }
    contents.append(content(QJsonArray{textPart(question)}, QStringLiteral("user")));
    contents.append(content(QJsonArray{textPart(pair.answer)}, QStringLiteral("model")));
  }
  return contents;
}

QJsonObject textPart(const QString& text) { return QJsonObject{{QStringLiteral("text"), text}}; }

// The type is fixed, so the bytes must already be PNG; nothing here checks or converts them.
QJsonObject imagePart(const QByteArray& png) {
  const QJsonObject inlineData{{QStringLiteral("data"), QString::fromLatin1(png.toBase64())},
                               {QStringLiteral("mimeType"), QStringLiteral("image/png")}};
  return QJsonObject{{QStringLiteral("inlineData"), inlineData}};
}

QJsonObject content(QJsonArray parts, const QString& role) {
  return QJsonObject{{QStringLiteral("parts"), std::move(parts)}, {QStringLiteral("role"), role}};
}

// Stores no value, not an empty string, for blank input. Trimming comes before the cut, so
// surrounding spaces do not use up the 4000 characters.
void setUserContext(AppState& state, const QString& prompt) {
  const QString trimmed = prompt.trimmed();
  if (trimmed.isEmpty()) {
    state.user_context.set(std::nullopt);
  } else {
    state.user_context.set(truncateScalars(trimmed, kUserContextLimit));
  }
}

void clearUserContext(AppState& state) { state.user_context.set(std::nullopt); }

}  // namespace korvel::ai
