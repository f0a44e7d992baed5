#pragma once
// The shortcut store (`shortcuts.json`): four user-assignable actions with default
// accelerators, their effective bindings, and the edit that reassigns an action without
// leaving it with two hotkeys, or a changed file, when a step fails.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/key_value_store.h"
#include "base/result.h"
#include "platform/hotkeys.h"

namespace korvel {

inline const QString kShortcutsFile = QStringLiteral("shortcuts.json");

struct ShortcutAction {
  QString name;
  QString defaultAccelerator;
};
// Ordered by action name: assist, focus, listen, show.
const std::vector<ShortcutAction>& shortcutActions();

// action name → accelerator, ordered by action name.
using ShortcutValues = std::vector<std::pair<QString, QString>>;

// What the shortcut logic reaches outside itself. The app builds it from its context
// (hotkey_actions.h); tests script the store and the hotkey service.
struct ShortcutSettings {
  GlobalShortcuts* hotkeys = nullptr;
  std::function<Result<std::shared_ptr<StoreFile>>()> openFile;
  // Empty handler for an unknown action.
  std::function<GlobalShortcuts::Handler(const QString& action)> handlerFor;
};

// `shortcut_values`: the effective bindings; a missing or non-string stored value means the
// default. Fails with the store's error text.
Result<ShortcutValues> shortcutValues(const ShortcutSettings& settings);

// `bind_action`: parse and register with the action's handler. Any thread; the
// registration itself runs on the main thread.
Result<void> bindAction(const ShortcutSettings& settings, const QString& action, const QString& accelerator);

// `set_shortcut`: reassign one action. Every rejection leaves the registered hotkeys and
// the file as they were. Serialised process-wide by SHORTCUT_EDIT.
Result<void> setShortcut(const ShortcutSettings& settings, const QString& action, const QString& shortcut);

}  // namespace korvel
