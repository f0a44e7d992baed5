#pragma once
// The overlay window's commands and start-up steps (saved bounds, opacity, content
// fitting), for the app. Other areas use window_ops.h.
#include <QCoro/QCoroTask>
#include <QPoint>
#include <QSize>
#include <optional>

#include "core/app_context.h"
#include "core/command_table.h"
#include "window/window_ops.h"

namespace korvel {

class WindowHandle;

inline const QString kWindowStateFile = QStringLiteral("window-state.json");
inline constexpr int kContentProtectionDelayMs = 250;
inline constexpr int kResizeDebounceMs = 150;
inline constexpr double kDefaultOpacity = 0.8;

// Start-up: apply the saved windowBounds of the main window (centre when off every monitor).
void restoreBounds(AppContext& ctx, WindowHandle& window, const QJsonValue& windowBounds);

// Window-event handler: one call per move or resize; physical values.
void saveBoundsPartial(AppContext& ctx, std::optional<QPoint> position, std::optional<QSize> size);

struct SetOpacityArgs {
  double value;
  static SetOpacityArgs decode(const ArgReader& r) { return {r.number(QStringLiteral("value"))}; }
};

struct ContentDimensionsArgs {
  double width;
  double height;
  static ContentDimensionsArgs decode(const ArgReader& r) {
    const ArgReader d = r.nested(QStringLiteral("dimensions"));
    return {d.number(QStringLiteral("width")), d.number(QStringLiteral("height"))};
  }
};

// The edges a resize starts from: "right", "bottom", "bottom-right" and so on.
struct ResizeEdgeArgs {
  Qt::Edges edges;
  static ResizeEdgeArgs decode(const ArgReader& r);
};

// One keyboard size step: width and height each -1 (smaller), 0 or +1 (larger).
struct SizeStepArgs {
  int width;
  int height;
  static SizeStepArgs decode(const ArgReader& r);
};

// Command handlers (src/app/commands.cpp names them).
CommandResult showMainWindowCommand(AppContext& ctx, const NoArgs&);
CommandResult getOpacityCommand(AppContext& ctx, const NoArgs&);
CommandResult setOpacityCommand(AppContext& ctx, const SetOpacityArgs& args);
// Mouse-down on the overlay's header: the window manager moves the window from here on.
CommandResult startWindowDragCommand(AppContext& ctx, const NoArgs&);
// Press on the overlay's resize grip: the window manager resizes the window from here on;
// the new bounds are saved like a move.
CommandResult startWindowResizeCommand(AppContext& ctx, const ResizeEdgeArgs& args);
CommandResult stepWindowSizeCommand(AppContext& ctx, const SizeStepArgs& args);
// The overlay's close button hides it; the toggle hotkey or a second launch shows it again.
CommandResult hideMainWindowCommand(AppContext& ctx, const NoArgs&);
QCoro::Task<CommandResult> updateContentDimensionsCommand(AppContext& ctx, ContentDimensionsArgs args);

}  // namespace korvel
