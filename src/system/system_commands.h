#pragma once
// Commands through which the page reaches the operating system: permissions, settings
// panes, the workspace window, quitting and saving an export. Arguments and handlers;
// src/app/commands.cpp names them.
#include <QCoro/QCoroTask>

#include "core/command_table.h"

namespace korvel {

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

struct PathArgs {
  QString path;
  static PathArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("path"))}; }
};

CommandResult mediaPermissionStatusCommand(AppContext& ctx, const NoArgs&);
CommandResult requestMicrophoneCommand(AppContext& ctx, const NoArgs&);
CommandResult requestScreenCaptureCommand(AppContext& ctx, const NoArgs&);
CommandResult openPermissionSettingsCommand(AppContext& ctx, const SettingsArgs& args);
CommandResult openWorkspaceCommand(AppContext& ctx, const NoArgs&);
CommandResult quitCommand(AppContext& ctx, const NoArgs&);
QCoro::Task<CommandResult> saveTextExportCommand(AppContext& ctx, ExportArgs args);
CommandResult showInFolderCommand(AppContext& ctx, const PathArgs& args);

}  // namespace korvel
