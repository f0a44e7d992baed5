#pragma once
// Global hotkeys: system-wide accelerators such as "CmdOrCtrl+Shift+Space".
// Threading: call from the main thread; handlers run on the main thread, key-press only.
#include <QString>
#include <functional>

#include "base/result.h"

namespace korvel {

class GlobalShortcuts {
 public:
  using Handler = std::function<void()>;
  virtual ~GlobalShortcuts() = default;
  // Registers accelerator; fails with the service's error text when it cannot be parsed
  // or the system refuses it (another client holds it).
  virtual Result<void> registerShortcut(const QString& accelerator, Handler handler) = 0;
  virtual Result<void> unregisterShortcut(const QString& accelerator) = 0;
  virtual bool isRegistered(const QString& accelerator) const = 0;
};

}  // namespace korvel
