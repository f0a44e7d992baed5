/*
 * Carries out window actions through QWindow and reports those that X11 or the window manager does
 * not provide as failures with a text.
 */
#include "platform/linux/x11_window_extras.h"

#include <QWindow>

namespace korvel {

namespace {
// Callers run this before touching the pointer, so a null window becomes an error result.
Result<void> needHandle(QWindow* window) {
  if (!window) return fail(QStringLiteral("the window has no native handle yet"));
  return {};
}
}  // namespace

Result<void> X11WindowExtras::setContentProtected(QWindow*, bool) {
  return fail(QStringLiteral("X11 offers no way to exclude a window from screen capture"));
}

Result<void> X11WindowExtras::setClickThrough(QWindow* window, bool enabled) {
  if (auto ok = needHandle(window); !ok) return ok;
  // The QWindow flag; QWidget::setWindowFlag would hide the window.
  window->setFlag(Qt::WindowTransparentForInput, enabled);
  return {};
}

Result<void> X11WindowExtras::activate(QWindow* window) {
  if (auto ok = needHandle(window); !ok) return ok;
  // Only a request: success here does not mean that the window already has the focus.
  window->requestActivate();
  window->raise();
  return {};
}

Result<void> X11WindowExtras::startSystemMove(QWindow* window) {
  if (auto ok = needHandle(window); !ok) return ok;
  if (!window->startSystemMove()) return fail(QStringLiteral("the window manager did not start the move"));
  return {};
}

}  // namespace korvel
