#pragma once
// Composition of what goes to the model besides the question: the system instruction,
// recent question/answer history as proxy contents, and the user-context slot.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "core/app_state.h"
#include "core/command_table.h"

namespace korvel::ai {

struct QaPair {
  QString question;
  QString answer;
};
using RecentContext = std::optional<std::vector<QaPair>>;

// Decodes the optional `recentContext` argument (absent or null: no history).
RecentContext readRecentContext(const ArgReader& reader, const QString& key = QStringLiteral("recentContext"));

inline constexpr qsizetype kUserContextLimit = 4000;

// system.base, then the mode prompt (when not empty), then the user context (when set).
QString buildSystemInstruction(AppState& state, const QString& modePrompt);

// The last three pairs as alternating user/model content objects.
QJsonArray historyContents(const RecentContext& history);

QJsonObject textPart(const QString& text);
QJsonObject imagePart(const QByteArray& png);
QJsonObject content(QJsonArray parts, const QString& role = QStringLiteral("user"));

void setUserContext(AppState& state, const QString& prompt);
void clearUserContext(AppState& state);

}  // namespace korvel::ai
