#pragma once
// The hotkey actions by name: `korvel --action NAME` (bound in a desktop's own keyboard
// settings, the way to reach Korvel from the keyboard on Wayland) and the desktop's
// GlobalShortcuts portal run the same handlers as the hotkeys.
#include <QStringList>
#include <vector>

#include "core/app_context.h"
#include "platform/hotkeys.h"

namespace korvel {

struct NamedAction {
  const char* name;         // "assist", "move-left", ...
  const char* description;  // what the desktop shows next to the binding
  const char* assignable;   // the assignable action it runs, or nullptr
  const char* fixed;        // the fixed accelerator whose handler it runs, or nullptr
};

// The twelve actions: the four assignable ones, then the fixed hotkeys in registration order.
const std::vector<NamedAction>& namedActions();
QStringList namedActionNames();
bool isNamedAction(const QString& name);

struct ActionArgument {
  bool present = false;  // --action was given
  QString name;          // a known action when error is empty
  QString error;         // for standard error; exit code 2
};

// `--action NAME` or `--action=NAME` among a command line's arguments (without the program's
// name; nothing after "--" counts).
ActionArgument parseActionArgument(const QStringList& arguments);

// The handler of a named action; empty for an unknown name.
GlobalShortcuts::Handler namedActionHandler(AppContext& ctx, const QString& name);

// Every action with its effective accelerator (the stored choice for the assignable ones), for
// desktops that bind shortcuts by name.
std::vector<GlobalShortcuts::NamedShortcut> namedShortcuts(AppContext& ctx);

// Start-up, after the hotkeys are registered: hands the named actions to the hotkey service.
void bindNamedActions(AppContext& ctx);

}  // namespace korvel
