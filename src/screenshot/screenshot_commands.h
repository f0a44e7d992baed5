#pragma once
// take_screenshot, delete_screenshot and clear_screenshots.
#include <QCoro/QCoroTask>

#include "app/app_context.h"
#include "app/command_table.h"

namespace korvel {

inline const QString kScreenshotTakenEvent = QStringLiteral("screenshot-taken");

QCoro::Task<CommandResult> takeScreenshot(AppContext& ctx);

void registerScreenshotCommands(CommandTable& table);

}  // namespace korvel
