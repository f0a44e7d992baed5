#pragma once
// Window extras on X11 through Qt's own QWindow calls.
#include "platform/window_extras.h"

namespace korvel {

class X11WindowExtras : public WindowExtras {
 public:
  Result<void> setContentProtected(QWindow* window, bool enabled) override;
  Result<void> setClickThrough(QWindow* window, bool enabled) override;
  Result<void> activate(QWindow* window) override;
  Result<void> startSystemMove(QWindow* window) override;
};

}  // namespace korvel
