#include "shortcuts/shortcut_store.h"

#include <QFuture>
#include <atomic>
#include <exception>
#include <mutex>
#include <type_traits>

#include "base/logging.h"
#include "base/main_thread.h"
#include "platform/accelerator.h"

namespace korvel {

namespace {

const QString kInvalidShortcut = QStringLiteral("Invalid shortcut. Example: CmdOrCtrl+Enter");
const QString kNeedsModifier =
    QStringLiteral("A shortcut needs Ctrl, Alt or Super, so it does not take over typing (F1–F24 may stand alone).");
const QString kUnavailablePrefix = QStringLiteral("Shortcut unavailable: ");
const QString kEditUnavailable = QStringLiteral("Shortcut settings unavailable");
const QString kUnknownAction = QStringLiteral("Unknown shortcut action");
const QString kStoredInvalid = QStringLiteral("Stored shortcut is invalid");
const QString kAlreadyAssigned = QStringLiteral("That shortcut is already assigned. Choose another.");
const QString kNotSaved = QStringLiteral("Shortcut could not be saved: ");
const QString kNoService = QStringLiteral("global shortcuts are not available");

// SHORTCUT_EDIT: a holder that leaves by an exception poisons it, and later edits are
// refused rather than run on half-changed bindings.
struct EditLock {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};
EditLock SHORTCUT_EDIT;

class EditGuard {
 public:
  explicit EditGuard(EditLock& lock) : lock_(lock), held_(lock.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~EditGuard() {
    if (std::uncaught_exceptions() > exceptions_) lock_.poisoned = true;
  }
  bool poisoned() const { return lock_.poisoned; }

 private:
  EditLock& lock_;
  std::lock_guard<std::mutex> held_;
  int exceptions_;
};

// Registration and unregistration belong to the main thread; other threads wait for it.
template <typename Fn>
std::invoke_result_t<Fn> onMain(Fn fn) {
  if (onMainThread()) return fn();
  return runOnMain(std::move(fn)).result();
}

Result<void> unregisterHotkey(const ShortcutSettings& s, const QString& accelerator) {
  if (!s.hotkeys) return fail(kNoService);
  GlobalShortcuts* hotkeys = s.hotkeys;
  return onMain([hotkeys, accelerator] { return hotkeys->unregisterShortcut(accelerator); });
}

bool registeredHere(const ShortcutSettings& s, const QString& accelerator) {
  if (!s.hotkeys) return false;
  GlobalShortcuts* hotkeys = s.hotkeys;
  return onMain([hotkeys, accelerator] { return hotkeys->isRegistered(accelerator); });
}

// Whether `action` itself holds the hotkey of its current value. A hand-edited file can
// give two actions the same hotkey; start-up binds them in order, so the first one holds it.
bool holdsCurrentHotkey(const ShortcutSettings& s, const ShortcutValues& values, const QString& action,
                        const Hotkey& current, const QString& currentText) {
  for (const auto& [name, text] : values) {
    if (name == action) break;
    if (parseAccelerator(text) == current) return false;
  }
  return registeredHere(s, currentText);
}

const QString* valueOf(const ShortcutValues& values, const QString& action) {
  for (const auto& [name, text] : values) {
    if (name == action) return &text;
  }
  return nullptr;
}

// Puts the action's previous hotkey back after a later step failed. If even that fails the
// action is left without a hotkey for the run, which the log says.
void rebind(const ShortcutSettings& s, const QString& action, const QString& accelerator) {
  if (auto r = bindAction(s, action, accelerator); !r) {
    logging::get("korvel_lib::shortcuts")
        ->error("[shortcut] Could not restore {} for {}: {}", accelerator.toStdString(), action.toStdString(),
                r.error().toStdString());
  }
}

}  // namespace

const std::vector<ShortcutAction>& shortcutActions() {
  static const std::vector<ShortcutAction> actions = {
      {QStringLiteral("assist"), QStringLiteral("CmdOrCtrl+Enter")},
      {QStringLiteral("focus"), QStringLiteral("CmdOrCtrl+I")},
      {QStringLiteral("listen"), QStringLiteral("CmdOrCtrl+N")},
      {QStringLiteral("show"), QStringLiteral("CmdOrCtrl+B")},
  };
  return actions;
}

Result<ShortcutValues> shortcutValues(const ShortcutSettings& s) {
  auto file = s.openFile();
  if (!file) return file.failure();
  ShortcutValues values;
  for (const ShortcutAction& action : shortcutActions()) {
    const QJsonValue stored = (*file)->get(action.name);
    values.emplace_back(action.name, stored.isString() ? stored.toString() : action.defaultAccelerator);
  }
  return values;
}

Result<void> bindAction(const ShortcutSettings& s, const QString& action, const QString& accelerator) {
  if (!parseAccelerator(accelerator)) return fail(kInvalidShortcut);
  GlobalShortcuts::Handler handler = s.handlerFor ? s.handlerFor(action) : GlobalShortcuts::Handler();
  if (!handler) return fail(kUnknownAction);
  if (!s.hotkeys) return fail(kUnavailablePrefix + kNoService);
  GlobalShortcuts* hotkeys = s.hotkeys;
  Result<void> registered = onMain([hotkeys, accelerator, handler] { return hotkeys->registerShortcut(accelerator, handler); });
  if (!registered) return fail(kUnavailablePrefix + registered.error());
  return {};
}

Result<void> setShortcut(const ShortcutSettings& s, const QString& action, const QString& shortcut) {
  EditGuard guard(SHORTCUT_EDIT);
  if (guard.poisoned()) return fail(kEditUnavailable);

  auto values = shortcutValues(s);
  if (!values) return values.failure();
  const QString* currentText = valueOf(*values, action);
  if (!currentText) return fail(kUnknownAction);
  const QString oldText = *currentText;
  const auto next = parseAccelerator(shortcut);
  if (!next) return fail(kInvalidShortcut);
  if (!isSafeGlobalHotkey(*next)) return fail(kNeedsModifier);
  const auto current = parseAccelerator(oldText);
  if (!current) return fail(kStoredInvalid);
  if (*next == *current) return {};
  if (registeredHere(s, shortcut)) return fail(kAlreadyAssigned);

  // Only a hotkey the action really holds is released and later restored: one that failed
  // at start-up is absent, and one held by another action is not ours to touch.
  const bool heldOld = holdsCurrentHotkey(s, *values, action, *current, oldText);
  if (auto bound = bindAction(s, action, shortcut); !bound) return bound;
  if (heldOld) {
    if (auto released = unregisterHotkey(s, oldText); !released) {
      (void)unregisterHotkey(s, shortcut);
      return released.failure();
    }
  }
  auto undoBinding = [&] {
    (void)unregisterHotkey(s, shortcut);
    if (heldOld) rebind(s, action, oldText);
  };

  auto file = s.openFile();
  if (!file) {
    undoBinding();
    return file.failure();
  }
  // Restore exactly what was stored (possibly nothing, or a non-string value), so the file
  // written by a later save is the one from before this call.
  const QJsonValue previous = (*file)->get(action);
  (*file)->set(action, shortcut);
  if (auto saved = (*file)->save(); !saved) {
    if (previous.isUndefined()) {
      (*file)->remove(action);
    } else {
      (*file)->set(action, previous);
    }
    undoBinding();
    return fail(kNotSaved + saved.error());
  }
  return {};
}

}  // namespace korvel
