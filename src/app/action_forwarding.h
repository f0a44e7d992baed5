#pragma once
// `korvel --action NAME`: runs one hotkey action in the running instance. Desktops whose
// windows cannot grab keys (Wayland) bind this command in their own keyboard settings.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/app_context.h"
#include "shortcuts/named_actions.h"

namespace korvel {

// With --action: hands it to the running instance over the single-instance channel and returns
// the exit code (0 handed over, 1 no running instance or one of another user, 2 a bad name);
// nullopt without --action.
// Before any QApplication exists.
std::optional<int> forwardActionToRunningInstance(int argc, char** argv);

// In the running instance: the second launch's arguments (program name first) asked for an
// action; runs it and returns true. False when they did not ask for one.
bool runForwardedAction(AppContext& ctx, const QStringList& launchArguments);

}  // namespace korvel
