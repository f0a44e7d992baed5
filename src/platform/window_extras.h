#pragma once
// What a top-level window needs beyond Qt's portable calls: exclusion from screen capture,
// letting clicks through, taking keyboard focus, and a move started by the window manager
// (the page has no drag region). Main thread only.
#include "base/result.h"

class QWindow;

namespace korvel {

class WindowExtras {
 public:
  virtual ~WindowExtras() = default;
  // Exclude the window from screen capture and sharing; fails where the system cannot.
  virtual Result<void> setContentProtected(QWindow* window, bool enabled) = 0;
  // Let mouse events pass through to the windows behind.
  virtual Result<void> setClickThrough(QWindow* window, bool enabled) = 0;
  // Raise the window and ask for keyboard focus (the window manager may refuse).
  virtual Result<void> activate(QWindow* window) = 0;
  // Hand the window to the window manager's interactive move; call on mouse-down.
  virtual Result<void> startSystemMove(QWindow* window) = 0;
};

}  // namespace korvel
