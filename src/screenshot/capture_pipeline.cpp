/*
 * Takes the overlay off the screen around a grab: the flag from the hide tells the caller whether
 * to show it again, and window calls run on the main thread.
 */
#include "screenshot/capture_pipeline.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include "base/main_thread.h"
#include "window/window_commands.h"
#include "window/window_shell.h"

namespace korvel {

QCoro::Task<bool> hideOverlayForCapture(AppContext& ctx) {
  AppContext* app = &ctx;
  QFuture<bool> hide = runOnMain([app] {
    WindowHandle* w = app->windows ? app->windows->window(kMainLabel) : nullptr;
    if (!w || !w->isVisible()) return false;
    (void)w->hide();  // shown again afterwards either way
    return true;
  });
  const bool hidden = co_await hide;
  co_return hidden;
}

void showOverlayAgain(AppContext& ctx) {
  AppContext* app = &ctx;
  postToMain([app] {
    // Looked up again when the posted call runs, since the window may be gone by then.
    if (WindowHandle* w = app->windows ? app->windows->window(kMainLabel) : nullptr) showMainWindow(*app, *w);
  });
}

QCoro::Task<> settleAfterHide() {
  QTimer timer;
  // Qt's default coarse timer may be 5% off, so a 50 ms wait could end after 47.5 ms.
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  timer.start(kHideSettleMs);
  co_await timer;
}

}  // namespace korvel
