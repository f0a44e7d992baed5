/*
 * Runs one capture across threads: the access check and the hiding of the overlay go to the main
 * thread, then grab, downscale and PNG encoding run as one job on the blocking pool. Both early
 * failures return before the overlay is touched, so they have nothing to restore.
 */
#include "screenshot/capture_for_assist.h"

#include "base/main_thread.h"
#include "screenshot/capture_pipeline.h"
#include "screenshot/downscale.h"
#include "screenshot/png_encoder.h"
#include "screenshot/screen_access.h"
#include "screenshot/screen_capture.h"

namespace korvel {

QCoro::Task<Result<QByteArray>> captureForAssist(AppContext& ctx) {
  AppContext* app = &ctx;
  // g++ 12 mishandles temporaries inside co_await expressions: name every awaited future.
  QFuture<bool> accessCheck = runOnMain([app] { return screenCaptureAccess(*app); });
  const bool access = co_await accessCheck;
  if (!access) co_return fail(kScreenCaptureBlocked);
  std::shared_ptr<DisplayCapture> displays = ctx.platform ? ctx.platform->displays : nullptr;
  if (!displays) co_return fail(mapCaptureError(QStringLiteral("no display capture on this system")));

  const bool hidden = co_await hideOverlayForCapture(ctx);
  co_await settleAfterHide();
  QFuture<Result<QByteArray>> work = onBlockingPool(ctx, [app, displays, hidden]() -> Result<QByteArray> {
    auto captured = captureNearestMonitor(*displays);
    // Placed before the error check so a failed grab also brings the overlay back, and before the
    // encoding so the overlay does not stay away for it.
    if (hidden) showOverlayAgain(*app);
    if (!captured) return fail(captured.error());
    return encodePngFast(downscaleToLogical(std::move(captured.value())));
  });
  Result<QByteArray> png = co_await work;
  co_return png;
}

}  // namespace korvel
