#pragma once
// What the hotkeys do: the four assignable actions and the eight fixed hotkeys act on the
// overlay window or broadcast an event to the page. Handlers run on the main thread.
#include <QStringList>

#include "core/app_context.h"
#include "shortcuts/shortcut_store.h"

namespace korvel {

// The eight fixed accelerators in registration order.
QStringList fixedAccelerators();

// The handler of an assignable action; empty for an unknown name.
GlobalShortcuts::Handler actionHandler(AppContext& ctx, const QString& action);

// The handler of a fixed hotkey, by its accelerator as fixedAccelerators() lists it; empty otherwise.
GlobalShortcuts::Handler fixedHotkeyHandler(AppContext& ctx, const QString& accelerator);

// Store, hotkey service and action handlers of the running app.
ShortcutSettings shortcutSettings(AppContext& ctx);

// `register_shortcuts`: the eight fixed hotkeys in order; a refused one is written to
// standard error and skipped.
void registerShortcuts(AppContext& ctx);

// Start-up: every assignable action with its effective binding (failures logged), then the
// fixed hotkeys. Once, after the main window exists.
void registerStartupHotkeys(AppContext& ctx);

}  // namespace korvel
