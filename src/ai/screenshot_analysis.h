#pragma once
// `process_screenshots`: sends every queued screenshot to the proxy in one streamed
// "image" request and reports progress through broadcast events.
#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "ai/instructions.h"
#include "core/app_context.h"

namespace korvel::ai {

struct ScreenshotProcessResult {
  bool success = false;
  std::optional<QString> reason;
  QJsonObject toJson() const;
};
ScreenshotProcessResult skipped(const QString& reason);

QCoro::Task<ScreenshotProcessResult> processScreenshots(AppContext& ctx, RecentContext recentContext, QString sessionId);

}  // namespace korvel::ai
