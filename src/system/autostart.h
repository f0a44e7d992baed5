#pragma once
// Starting Korvel at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.korvel.app.desktop (~/.config when unset). Shared by
// `korvel --autostart on|off` (before any QCoreApplication exists) and the workspace settings.
#include <QByteArray>
#include <QString>

#include "base/result.h"
#include "core/command_table.h"

namespace korvel {

// The entry's path for the current environment.
QString autostartEntryPath();

// What the entry starts: $KORVEL_LAUNCHER (the installed /usr/bin/korvel sets it), else this
// program, through the "current" link when it runs from a signed update's version folder.
QString autostartProgram();

// The entry's text; fails for a program path a desktop entry cannot hold (a line break).
Result<QByteArray> autostartEntry(const QString& program);

// Writes (atomically) or removes the entry; removing a missing entry succeeds.
Result<void> setAutostart(bool enabled, const QString& entryPath, const QString& program);

// An entry is there and not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
bool autostartEnabled(const QString& entryPath);

struct AutostartArgs {
  bool enabled = false;
  static AutostartArgs decode(const ArgReader& r) { return {r.boolean(QStringLiteral("enabled"))}; }
};

// {enabled} / {success: true}. src/app/commands.cpp names them.
CommandResult getAutostartCommand(AppContext& ctx, const NoArgs&);
CommandResult setAutostartCommand(AppContext& ctx, const AutostartArgs& args);

}  // namespace korvel
