#pragma once
// Global hotkeys: system-wide accelerators such as "CmdOrCtrl+Shift+Space".
// Threading: call from the main thread; handlers run on the main thread, key-press only.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/result.h"

namespace korvel {

class GlobalShortcuts {
 public:
  using Handler = std::function<void()>;
  virtual ~GlobalShortcuts() = default;
  // Registers accelerator; fails with the service's error text when it cannot be parsed
  // or the system refuses it (another client holds it). A hotkey this program already
  // holds, in any spelling, is refused as well.
  virtual Result<void> registerShortcut(const QString& accelerator, Handler handler) = 0;
  // Fails when the hotkey is not registered by this program.
  virtual Result<void> unregisterShortcut(const QString& accelerator) = 0;
  virtual bool isRegistered(const QString& accelerator) const = 0;

  // One action the desktop may bind by name: its id (also the `korvel --action` name), what
  // it does, and the accelerator it should preferably get.
  struct NamedShortcut {
    QString id;
    QString description;
    QString accelerator;
  };
  // Optional. Desktops that keep the key bindings themselves (the GlobalShortcuts portal)
  // bind every action by name; a press runs the handler registered for its accelerator.
  virtual void bindNamedShortcuts(const std::vector<NamedShortcut>& shortcuts) { (void)shortcuts; }
  // Optional. How key presses reach the program: "x11" (key grabs), "portal" (the desktop's
  // GlobalShortcuts portal) or "desktop-bindings" (only `korvel --action NAME` commands bound
  // in the desktop's own keyboard settings).
  virtual QString route() const { return QStringLiteral("x11"); }
  // Optional. The desktop's own trigger of each bound action id, as the desktop words it.
  virtual std::map<QString, QString> desktopTriggers() const { return {}; }
};

// The desktop's hotkey service (X11 on Linux). Create it on the main thread. Without a
// reachable display it still exists, and every registration fails with the reason.
std::unique_ptr<GlobalShortcuts> createGlobalShortcuts();

}  // namespace korvel
