/*
 * Adapts the system functions to the command table: a handler checks that the service it needs is
 * there, calls the function that does the work, and wraps the outcome as a JSON value or an error
 * text. No state is kept here; everything comes from the AppContext and the decoded arguments.
 */
#include "system/system_commands.h"

#include <cstdlib>

#include "core/command_table.h"
#include "core/app_context.h"
#include "system/media_permissions.h"
#include "system/misc_log.h"
#include "system/text_export.h"
#include "system/workspace_window.h"
#include "window/window_shell.h"

namespace korvel {

namespace {

const QString kNoPermissions = QStringLiteral("Media permissions are not available.");

// Success carries no data, so it becomes the null result; the error text goes through unchanged.
CommandResult fromVoid(const Result<void>& r) {
  if (!r) return fail(r.error());
  return nullResult();
}

}  // namespace

CommandResult mediaPermissionStatusCommand(AppContext& ctx, const NoArgs&) {
  if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
  return QJsonValue(mediaPermissionStatus(*ctx.platform->permissions));
}

CommandResult requestMicrophoneCommand(AppContext& ctx, const NoArgs&) {
  if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
  return QJsonValue(permissionStatusText(requestMicrophonePermission(*ctx.platform->permissions)));
}

CommandResult requestScreenCaptureCommand(AppContext& ctx, const NoArgs&) {
  if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
  return QJsonValue(permissionStatusText(requestScreenCapturePermission(*ctx.platform->permissions)));
}

CommandResult openPermissionSettingsCommand(AppContext& ctx, const SettingsArgs& args) {
  if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
  // Only the opener may be null here; ctx.services itself must be set.
  if (!ctx.services->opener) return fail(QStringLiteral("No application opener is available."));
  return fromVoid(openMediaPermissionSettings(*ctx.platform->permissions, *ctx.services->opener, args.kind));
}

CommandResult openWorkspaceCommand(AppContext& ctx, const NoArgs&) { return fromVoid(openWorkspace(ctx)); }

CommandResult quitCommand(AppContext& ctx, const NoArgs&) {
  // Without a window shell nothing can end the application in an orderly way, so the process ends
  // here. std::exit does not return, which keeps the null pointer below from being used.
  if (!ctx.windows) {
    miscLog()->error("[window] cannot ask the shell to exit; ending the process");
    std::exit(0);
  }
  ctx.windows->exit(0);
  return nullResult();
}

// Not a coroutine itself: it moves the strings into saveTextExport's parameters, which live in
// that coroutine's frame, so they outlast args. ctx is held by reference and must outlive the
// task.
QCoro::Task<CommandResult> saveTextExportCommand(AppContext& ctx, ExportArgs args) {
  return saveTextExport(ctx, std::move(args.filename), std::move(args.text));
}

CommandResult showInFolderCommand(AppContext& ctx, const PathArgs& args) {
  if (!ctx.services->opener) return fail(QStringLiteral("No application opener is available."));
  return fromVoid(showExportInFolder(*ctx.services->opener, args.path));
}

}  // namespace korvel
