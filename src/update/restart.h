#pragma once
// Restarting after an install. The update command only records the program to start and
// asks the shell to exit; run() calls execScheduledRestart() after the event loop has
// ended (windows closed, single-instance lock released), so the new version starts as the
// only instance, from the same executable path.
#include <QString>
#include <QStringList>
#include <optional>

#include "base/result.h"

namespace korvel {

void scheduleRestart(const QString& executable);
std::optional<QString> scheduledRestart();

// Replaces this process with the scheduled program and the given arguments (argv[0]
// excluded). Returns only when there is nothing scheduled or exec failed.
Result<void> execScheduledRestart(const QStringList& arguments);

}  // namespace korvel
