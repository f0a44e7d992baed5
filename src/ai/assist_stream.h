#pragma once
// `assist_stream`: the overlay's main question path, with optional screen capture,
// registered in running_answers so it can be cancelled; at most three at once.
#include <QCoro/QCoroTask>

#include "core/app_context.h"
#include "core/command_table.h"
#include "core/events.h"

namespace korvel::ai {

struct AssistRequest {
  QString id;
  QString question;
  QString evidence;
  bool includeScreen = false;
  bool research = false;
  QString outputLanguage;
  static AssistRequest decode(const ArgReader& reader);  // the `request` object's reader
};

inline const QString kAssistLimit = QStringLiteral("Assistance request exceeds the supported limit.");

// Limits: id ≤ 100 bytes, question ≤ 2000 characters, evidence ≤ 16000 characters,
// outputLanguage ≤ 80 bytes (characters are Unicode scalar values).
std::optional<QString> checkAssistLimits(const AssistRequest& request);
QString assistOp(const AssistRequest& request);
QString assistSuffix(const QString& outputLanguage);
QString assistUserText(const AssistRequest& request);

QCoro::Task<Result<QString>> assistStream(AppContext& ctx, AssistRequest request, Channel channel);

}  // namespace korvel::ai
