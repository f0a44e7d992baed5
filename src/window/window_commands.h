#pragma once
// The overlay window's operations and commands: show with content protection, saved
// bounds, opacity, content fitting, arrow nudging and click-through.
#include <QPoint>
#include <QSize>
#include <optional>

#include "core/app_context.h"

namespace korvel {

class CommandTable;
class WindowHandle;

inline const QString kMainLabel = QStringLiteral("main");
inline const QString kWindowStateFile = QStringLiteral("window-state.json");
inline constexpr int kContentProtectionDelayMs = 250;
inline constexpr int kResizeDebounceMs = 150;
inline constexpr double kDefaultOpacity = 0.8;

// Shows the window, then (unless KORVEL_DEBUG is set) arms content protection 250 ms later
// on the async runtime. Main thread.
void showMainWindow(AppContext& ctx, WindowHandle& window);

// Start-up: apply the saved windowBounds of the main window (centre when off every monitor).
void restoreBounds(AppContext& ctx, WindowHandle& window, const QJsonValue& windowBounds);

// Window-event handler: one call per move or resize; physical values.
void saveBoundsPartial(AppContext& ctx, std::optional<QPoint> position, std::optional<QSize> size);

// Arrow hotkeys: dx, dy in {-1, 0, +1}. Main thread.
void moveWindow(AppContext& ctx, int dx, int dy);

// Click-through hotkey. Main thread.
void toggleClickThrough(AppContext& ctx);

void registerWindowCommands(CommandTable& table);

}  // namespace korvel
