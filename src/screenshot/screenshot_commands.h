#pragma once
// take_screenshot, delete_screenshot and clear_screenshots: arguments and handlers.
#include <QCoro/QCoroTask>

#include "core/app_context.h"
#include "core/command_table.h"

namespace korvel {

QCoro::Task<CommandResult> takeScreenshot(AppContext& ctx);

struct DeleteArgs {
  QString path;
  static DeleteArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("path"))}; }
};

// Command handlers (src/app/commands.cpp names them).
QCoro::Task<CommandResult> takeScreenshotCommand(AppContext& ctx, NoArgs);
CommandResult deleteScreenshotCommand(AppContext& ctx, const DeleteArgs& args);
CommandResult clearScreenshotsCommand(AppContext& ctx, const NoArgs&);

}  // namespace korvel
