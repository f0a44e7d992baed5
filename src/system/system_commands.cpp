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

struct SettingsArgs {
  QString kind;
  static SettingsArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("kind"))}; }
};

struct ExportArgs {
  QString filename;
  QString text;
  static ExportArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("filename")), r.text(QStringLiteral("text"))};
  }
};

const QString kNoPermissions = QStringLiteral("Media permissions are not available.");

CommandResult fromVoid(const Result<void>& r) {
  if (!r) return fail(r.error());
  return nullResult();
}

}  // namespace

void registerSystemCommands(CommandTable& table) {
  table.sync<NoArgs>("get_media_permission_status", [](AppContext& ctx, const NoArgs&) -> CommandResult {
    if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
    return QJsonValue(mediaPermissionStatus(*ctx.platform->permissions));
  });
  table.sync<NoArgs>("request_microphone_permission", [](AppContext& ctx, const NoArgs&) -> CommandResult {
    if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
    return QJsonValue(permissionStatusText(requestMicrophonePermission(*ctx.platform->permissions)));
  });
  table.sync<NoArgs>("request_screen_capture_permission", [](AppContext& ctx, const NoArgs&) -> CommandResult {
    if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
    return QJsonValue(permissionStatusText(requestScreenCapturePermission(*ctx.platform->permissions)));
  });
  table.sync<SettingsArgs>("open_media_permission_settings", [](AppContext& ctx, const SettingsArgs& a) -> CommandResult {
    if (!ctx.platform || !ctx.platform->permissions) return fail(kNoPermissions);
    if (!ctx.services->opener) return fail(QStringLiteral("No application opener is available."));
    return fromVoid(openMediaPermissionSettings(*ctx.platform->permissions, *ctx.services->opener, a.kind));
  });
  table.sync<NoArgs>("open_workspace", [](AppContext& ctx, const NoArgs&) { return fromVoid(openWorkspace(ctx)); });
  table.sync<NoArgs>("quit_app", [](AppContext& ctx, const NoArgs&) -> CommandResult {
    if (!ctx.windows) {
      miscLog()->error("[window] cannot ask the shell to exit; ending the process");
      std::exit(0);
    }
    ctx.windows->exit(0);
    return nullResult();
  });
  table.async<ExportArgs>("save_text_export", [](AppContext& ctx, ExportArgs a) {
    return saveTextExport(ctx, std::move(a.filename), std::move(a.text));
  });
}

}  // namespace korvel
