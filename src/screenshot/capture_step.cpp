#include "screenshot/capture_step.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include "base/blocking.h"
#include "base/main_thread.h"
#include "core/runtime.h"
#include "screenshot/downscale.h"
#include "screenshot/png_encoder.h"
#include "screenshot/screen_access.h"
#include "screenshot/screen_capture.h"
#include "window/window_ops.h"

namespace korvel {

namespace {

const QString kCapturePanicked = QStringLiteral("Could not capture the screen: ");

// A sleep that does not fire early (the wait is what lets the overlay disappear).
QCoro::Task<> settleAfterHide() {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  timer.start(kHideSettleMs);
  co_await timer;
}

std::shared_ptr<DisplayCapture> displaysOf(AppContext& ctx) { return ctx.platform ? ctx.platform->displays : nullptr; }

}  // namespace

Result<Shot> grabScaleEncode(DisplayCapture& displays, const std::function<void()>& afterGrab) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto captured = captureNearestMonitor(displays);
  const auto captureEnd = Clock::now();
  if (afterGrab) afterGrab();
  if (!captured) return fail(captured.error());

  Shot shot;
  shot.image = std::make_shared<const Rgba8Image>(downscaleToLogical(std::move(captured.value())));
  const auto scaleEnd = Clock::now();
  auto png = encodePngFast(*shot.image);
  if (!png) return fail(png.error());
  shot.png = std::move(*png);
  shot.captureTime = captureEnd - start;
  shot.scaleTime = scaleEnd - captureEnd;
  shot.encodeTime = Clock::now() - scaleEnd;
  return shot;
}

QCoro::Task<Result<Shot>> captureScreen(AppContext& ctx) {
  AppContext* app = &ctx;
  // g++ 12 mishandles temporaries inside co_await expressions: name every awaited future.
  QFuture<bool> accessCheck = runOnMain([app] { return screenCaptureAccess(*app); });
  const bool access = co_await accessCheck;
  if (!access) co_return fail(kScreenCaptureBlocked);
  std::shared_ptr<DisplayCapture> displays = displaysOf(ctx);
  if (!displays) co_return fail(mapCaptureError(QStringLiteral("no display capture on this system")));

  QFuture<bool> hide = runOnMain([app] { return hideOverlay(*app); });
  const bool hidden = co_await hide;
  co_await settleAfterHide();
  std::function<void()> afterGrab;
  if (hidden) afterGrab = [app] { postToMain([app] { showOverlay(*app); }); };
  QThreadPool* pool = ctx.runtimeThread ? ctx.runtimeThread->blockingPool() : QThreadPool::globalInstance();
  QCoro::Task<Result<Shot>> work = runBlocking<Shot>(
      pool, kCapturePanicked, [displays, afterGrab] { return grabScaleEncode(*displays, afterGrab); });
  Result<Shot> shot = co_await std::move(work);
  co_return shot;
}

QCoro::Task<Result<QByteArray>> captureForAssist(AppContext& ctx) {
  QCoro::Task<Result<Shot>> step = captureScreen(ctx);
  Result<Shot> shot = co_await std::move(step);
  if (!shot) co_return fail(shot.error());
  co_return std::move(shot->png);
}

}  // namespace korvel
