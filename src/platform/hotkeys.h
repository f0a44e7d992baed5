#pragma once
// Global hotkeys: system-wide accelerators such as "CmdOrCtrl+Shift+Space".
// Threading: call from the main thread; handlers run on the main thread, key-press only.
#include <QString>
#include <functional>
#include <memory>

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
};

// The desktop's hotkey service (X11 on Linux). Create it on the main thread. Without a
// reachable display it still exists, and every registration fails with the reason.
std::unique_ptr<GlobalShortcuts> createGlobalShortcuts();

}  // namespace korvel
