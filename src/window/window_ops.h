#pragma once
// What other areas do with the shell's windows: show one (with content protection), hide
// the overlay around a screen grab, nudge it, toggle click-through. Main thread only.
// The overlay's commands and start-up steps are in window_commands.h, for the app.
#include <QString>

#include "core/app_context.h"

namespace korvel {

class WindowHandle;

inline const QString kMainLabel = QStringLiteral("main");

// The overlay window, or nullptr when it does not exist (yet).
WindowHandle* overlayWindow(AppContext& ctx);

// Shows the window, then (unless KORVEL_DEBUG is set) arms content protection 250 ms later
// on the async runtime.
void showMainWindow(AppContext& ctx, WindowHandle& window);

// Hides the overlay when it is visible; true when it must be shown again.
bool hideOverlay(AppContext& ctx);
// Shows the overlay again (as showMainWindow) when it exists.
void showOverlay(AppContext& ctx);

// Arrow hotkeys: dx, dy in {-1, 0, +1}.
void moveWindow(AppContext& ctx, int dx, int dy);

// Click-through hotkey.
void toggleClickThrough(AppContext& ctx);

}  // namespace korvel
