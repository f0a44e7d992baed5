/*
 * Carries out the overlay's window operations for commands, hotkeys and window events: find the
 * window by label, read its physical geometry, divide by the scale factor, let the geometry
 * functions choose a logical result, then apply it. Opacity and bounds are kept in one store file
 * under separate keys. Work that waits does so on the runtime thread and returns through runOnMain
 * before touching a window, because window handles are for the main thread only. It looks the
 * window up again after the wait instead of holding a pointer across it.
 */
#include "window/window_commands.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include "core/command_table.h"
#include "core/event_table.h"
#include "base/logging.h"
#include "base/main_thread.h"
#include "window/window_geometry.h"
#include "window/window_handle.h"
#include "window/window_shell.h"

namespace korvel {

namespace {

// An unknown scale counts as 1.0, so physical and logical numbers are then equal and the divisions
// by it stay defined.
double scaleOf(const WindowHandle& w) { return w.scaleFactor().value_or(1.0); }

// Waits ms on the runtime thread with a precise timer (the debounce relies on the order).
QCoro::Task<> sleepPrecise(int ms) {
  // The timer lives in the coroutine frame, so it survives while the wait is suspended. Qt's
  // default coarse timer may be off by about 5 percent, roughly 7 ms on a 150 ms wait.
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
}

// The label is taken by value because the coroutine runs on after its starter has returned; ctx is
// a bare pointer and must outlive the wait.
QCoro::Task<> protectAfterDelay(AppContext* ctx, QString label) {
  co_await sleepPrecise(kContentProtectionDelayMs);
  // g++ 12: keep the awaited future in a named local, never a temporary of the co_await.
  auto protect = runOnMain([ctx, label]() -> Result<void> {
    WindowHandle* w = ctx->windows->window(label);
    // The window may have gone during the delay; the error then ends up in the warning below.
    if (!w) return fail(QStringLiteral("window `%1` no longer exists").arg(label));
    return w->setContentProtected(true);
  });
  const Result<void> result = co_await protect;
  if (result) {
    windowLog()->info("[window] Content protection enabled");
  } else {
    windowLog()->warn("[window] Failed to enable content protection: {}", result.error().toStdString());
  }
}

Result<std::shared_ptr<StoreFile>> windowState(AppContext& ctx) { return ctx.services->store->open(kWindowStateFile); }

}  // namespace

// A missing window still gives a null result here, whereas startWindowDragCommand reports it as an
// error.
CommandResult showMainWindowCommand(AppContext& ctx, const NoArgs&) {
  if (WindowHandle* w = ctx.windows->window(kMainLabel)) showMainWindow(ctx, *w);
  return nullResult();
}

CommandResult startWindowDragCommand(AppContext& ctx, const NoArgs&) {
  WindowHandle* w = ctx.windows->window(kMainLabel);
  if (!w) return fail(QStringLiteral("The overlay window is not open."));
  if (auto moved = w->startSystemMove(); !moved) {
    windowLog()->warn("[window] Could not start moving the overlay: {}", moved.error().toStdString());
    return moved.failure();
  }
  return nullResult();
}

CommandResult getOpacityCommand(AppContext& ctx, const NoArgs&) {
  auto store = windowState(ctx);
  if (!store) return store.failure();
  const QJsonValue v = (*store)->get(QStringLiteral("opacity"));
  // A missing or non-numeric entry gives 0.8. A stored number is returned as it stands, since
  // clamping is done when setOpacityCommand writes it.
  return QJsonValue(v.isDouble() ? v.toDouble() : kDefaultOpacity);
}

CommandResult setOpacityCommand(AppContext& ctx, const SetOpacityArgs& args) {
  auto store = windowState(ctx);
  if (!store) return store.failure();
  (*store)->set(QStringLiteral("opacity"), geometry::clampOpacity(args.value));
  // A failed save becomes the command's error, so the page learns that the value was not written.
  if (auto saved = (*store)->save(); !saved) return saved.failure();
  return nullResult();
}

QCoro::Task<CommandResult> updateContentDimensionsCommand(AppContext& ctx, ContentDimensionsArgs args) {
  // Written as !(x > 0) so that NaN is turned away along with zero and negatives. It comes before
  // the counter is raised, so an unusable report does not cancel a good one still waiting.
  if (!(args.width > 0) || !(args.height > 0)) co_return nullResult();
  // Each accepted report takes a new number, and after the wait only the holder of the latest goes
  // on. Reports at 0 ms and 100 ms take, say, 1 and 2: at 150 ms the first sees 2 and ends, at 250
  // ms the second resizes the window.
  const std::uint64_t generation = ++ctx.state->resize_generation;
  co_await sleepPrecise(kResizeDebounceMs);
  if (ctx.state->resize_generation.load() != generation) co_return nullResult();

  AppContext* c = &ctx;
  auto fit = runOnMain([c, args] {
    // Position, monitor and scale are read after the wait, so a window dragged in the meantime is
    // fitted where it is now.
    WindowHandle* w = c->windows->window(kMainLabel);
    if (!w) return;
    const auto monitor = w->currentMonitor();
    if (!monitor) return;
    const double s = scaleOf(*w);
    const QPoint pos = w->outerPosition().value_or(QPoint(0, 0));
    const auto placement = geometry::fitContent(QSizeF(args.width, args.height), geometry::toLogical(*monitor, s),
                                                QPointF(pos.x() / s, pos.y() / s));
    (void)w->setInnerSize(placement.size.width(), placement.size.height());
    (void)w->setPosition(placement.position.x(), placement.position.y());
  });
  co_await fit;
  co_return nullResult();
}

void showMainWindow(AppContext& ctx, WindowHandle& window) {
  (void)window.show();
  // Only the presence of the variable counts, so setting it to 0 also leaves protection off.
  if (qEnvironmentVariableIsSet("KORVEL_DEBUG")) {
    windowLog()->info("[window] KORVEL_DEBUG set — leaving content protection OFF");
    return;
  }
  AppContext* c = &ctx;
  const QString label = window.label();
  // Queued, so this returns at once and the coroutine starts on the runtime object's thread, whose
  // event loop drives its timer. The label travels instead of the window reference, which may not
  // outlive the delay.
  QMetaObject::invokeMethod(ctx.runtime, [c, label] { protectAfterDelay(c, label); }, Qt::QueuedConnection);
}

void restoreBounds(AppContext&, WindowHandle& window, const QJsonValue& windowBounds) {
  const auto plan = geometry::planRestore(windowBounds, scaleOf(window), window.monitors());
  // The size goes first, so that center() below places a window of the restored size.
  if (plan.size) (void)window.setInnerSize(plan.size->width(), plan.size->height());
  if (plan.moveTo) (void)window.setPosition(plan.moveTo->x(), plan.moveTo->y());
  if (plan.offMonitor) {
    // offMonitor is set only when x and y were finite numbers, so the log shows the values as
    // saved, before planRestore limited them.
    const QJsonObject b = windowBounds.toObject();
    windowLog()->warn("[window] Restored position ({}, {}) is off every connected monitor — centering instead.",
                      b.value(QStringLiteral("x")).toDouble(), b.value(QStringLiteral("y")).toDouble());
  }
  if (plan.center) (void)window.center();
}

// An event brings a position or a size; mergeBounds fills the other half from the stored object,
// so a move does not lose the saved size.
void saveBoundsPartial(AppContext& ctx, std::optional<QPoint> position, std::optional<QSize> size) {
  auto store = windowState(ctx);
  if (!store) return;
  WindowHandle* w = ctx.windows->window(kMainLabel);
  if (!w) return;
  const QString key = QStringLiteral("windowBounds");
  (*store)->set(key, geometry::mergeBounds((*store)->get(key), position, size, scaleOf(*w)));
  (void)(*store)->save();
}

// Covers an unset ctx.windows too, so callers need only one null check.
WindowHandle* overlayWindow(AppContext& ctx) { return ctx.windows ? ctx.windows->window(kMainLabel) : nullptr; }

bool hideOverlay(AppContext& ctx) {
  WindowHandle* w = overlayWindow(ctx);
  // An overlay that was already hidden gives false, so a caller that shows it again only on true
  // does not bring it up.
  if (!w || !w->isVisible()) return false;
  (void)w->hide();  // shown again afterwards either way
  return true;
}

void showOverlay(AppContext& ctx) {
  if (WindowHandle* w = overlayWindow(ctx)) showMainWindow(ctx, *w);
}

void moveWindow(AppContext& ctx, int dx, int dy) {
  WindowHandle* w = ctx.windows->window(kMainLabel);
  if (!w) return;
  const auto monitor = w->currentMonitor();
  if (!monitor) return;
  const double s = scaleOf(*w);
  // Half the logical size: 720 x 1200 pixels at scale 2 gives 180 x 300, which is also the
  // fallback when the size is unknown.
  const QSizeF half = w->outerSize()
                          ? QSizeF(w->outerSize()->width() / s * 0.5, w->outerSize()->height() / s * 0.5)
                          : QSizeF(geometry::kFallbackHalfWidth, geometry::kFallbackHalfHeight);
  const QPoint pos = w->outerPosition().value_or(QPoint(0, 0));
  const QPointF next =
      geometry::nudge(dx, dy, QPointF(pos.x() / s, pos.y() / s), half, geometry::toLogical(*monitor, s));
  (void)w->setPosition(next.x(), next.y());
}

void toggleClickThrough(AppContext& ctx) {
  WindowHandle* w = ctx.windows->window(kMainLabel);
  if (!w) return;
  const bool current = ctx.state->click_through.load();
  // The flag changes only after the window has accepted the switch. On failure the flag and the
  // page stay as they were, and the next press tries the same change again.
  if (auto r = w->setIgnoreMouseEvents(!current); !r) {
    windowLog()->warn("[window] Failed to toggle click-through: {}", r.error().toStdString());
    return;
  }
  // Stored before the event goes out, so a listener that reads the flag finds the new value.
  ctx.state->click_through.store(!current);
  emitEvent(ctx.events, event::clickThroughChanged, !current);
  const QString body = !current ? QStringLiteral(
                                      "Click-through ON — clicks pass through to apps behind Korvel. Press Cmd/Ctrl+E "
                                      "to turn it off.")
                                : QStringLiteral("Click-through OFF — Korvel is interactive again.");
  if (ctx.services->notifications) (void)ctx.services->notifications->notify(QStringLiteral("Korvel"), body);
}

}  // namespace korvel
