#pragma once
// take_screenshot, delete_screenshot and clear_screenshots.
#include <QCoro/QCoroTask>

#include "core/app_context.h"
#include "core/command_table.h"

namespace korvel {

inline const QString kScreenshotTakenEvent = QStringLiteral("screenshot-taken");

QCoro::Task<CommandResult> takeScreenshot(AppContext& ctx);

void registerScreenshotCommands(CommandTable& table);

}  // namespace korvel
