#include "screenshot/capture_step.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QCoreApplication>
#include <ctime>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/main_thread.h"
#include "core/runtime.h"
#include "screenshot/downscale.h"
#include "screenshot/preview.h"
#include "screenshot/reuse_pool.h"
#include "screenshot/png_encoder.h"
#include "screenshot/screen_access.h"
#include "screenshot/screen_capture.h"
#include "window/window_ops.h"

namespace korvel {

namespace {

// A sleep that does not fire early (the wait is what lets the overlay disappear).
QCoro::Task<> settleAfterHide() {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  timer.start(kHideSettleMs);
  co_await timer;
}

std::shared_ptr<DisplayCapture> displaysOf(AppContext& ctx) { return ctx.platform ? ctx.platform->displays : nullptr; }

// Image buffers of finished shots, kept for the next captures (two may be in flight).
ReusePool<PixelBuffer>& spareBuffers() {
  static ReusePool<PixelBuffer> spares;
  return spares;
}

std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Frames and encoder scratch (~20 MiB at 1920x1080) are kept while screenshots follow one
// another and let go once they stop: an idle overlay should not hold them.
constexpr int kKeepScratchIdleMs = 60'000;

void releaseScratchWhenIdle() {  // main thread
  static QTimer* timer = [] {
    auto* t = new QTimer(QCoreApplication::instance());
    t->setSingleShot(true);
    t->setInterval(kKeepScratchIdleMs);
    QObject::connect(t, &QTimer::timeout, [] {
      spareBuffers().clear();
      releaseEncoderScratch();
#if defined(__GLIBC__)
      malloc_trim(0);  // freed blocks this size stay in the heap otherwise
#endif
    });
    return t;
  }();
  timer->start();
}

// Below this a buffer is not worth keeping.
constexpr std::size_t kSpareMinBytes = 1 << 20;

}  // namespace

Shot::~Shot() {
  if (image.pixels.capacity() >= kSpareMinBytes) spareBuffers().give(std::move(image.pixels));
}

Result<Shot> grabScaleEncode(DisplayCapture& displays, const std::function<void()>& afterGrab, bool withPreview) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto startCpu = threadCpuTime();
  // The preview is picked from the rows as the halving makes them, unless another shot is
  // using the picker (it then reads the finished image).
  static std::mutex pickerInUse;
  static PreviewRows picker;
  std::unique_lock<std::mutex> picking(pickerInUse, std::defer_lock);
  RowDone rowDone;
  if (withPreview && picking.try_lock()) {
    picker.reset();
    rowDone = [](std::uint32_t y, const std::uint8_t* row, std::uint32_t w, std::uint32_t h) { picker.take(y, row, w, h); };
  }
  auto captured = captureNearestMonitorLogical(displays, spareBuffers().take(), rowDone);
  const auto captureEnd = Clock::now();
  const auto captureEndCpu = threadCpuTime();
  if (afterGrab) afterGrab();
  if (!captured) return captured.failure();

  Shot shot;
  shot.image = std::move(captured.value());
  const auto scaleEnd = Clock::now();
  const auto previewStartCpu = threadCpuTime();
  if (withPreview) {
    shot.preview = picking.owns_lock() ? previewDataUrl(shot.image, picker) : previewDataUrl(shot.image);
    if (picking.owns_lock()) picking.unlock();
    shot.previewTime = Clock::now() - scaleEnd;
    shot.previewCpu = threadCpuTime() - previewStartCpu;
  }
  const auto encodeStart = Clock::now();
  const auto encodeStartCpu = threadCpuTime();
  auto png = encodePngFast(shot.image);
  if (!png) return png.failure();
  shot.png = std::move(*png);
  shot.captureTime = captureEnd - start;
  shot.scaleTime = scaleEnd - captureEnd;
  shot.encodeTime = Clock::now() - encodeStart;
  shot.captureCpu = captureEndCpu - startCpu;
  shot.encodeCpu = threadCpuTime() - encodeStartCpu;
  return shot;
}

QCoro::Task<Result<CapturePrepared>> prepareCapture(AppContext& ctx) {
  AppContext* app = &ctx;
  // g++ 12 mishandles temporaries inside co_await expressions: name every awaited future.
  QFuture<bool> accessCheck = runOnMain([app] {
    releaseScratchWhenIdle();
    return screenCaptureAccess(*app);
  });
  const bool access = co_await accessCheck;
  if (!access) co_return fail(kScreenCaptureBlocked, ErrorKind::AccessRefused);
  CapturePrepared prepared;
  prepared.displays = displaysOf(ctx);
  if (!prepared.displays) co_return mapCaptureError(QStringLiteral("no display capture on this system"));
  prepared.pool = ctx.runtimeThread ? ctx.runtimeThread->blockingPool() : QThreadPool::globalInstance();

  QFuture<bool> hide = runOnMain([app] { return hideOverlay(*app); });
  const bool hidden = co_await hide;
  co_await settleAfterHide();
  if (hidden) prepared.afterGrab = [app] { postToMain([app] { showOverlay(*app); }); };
  co_return prepared;
}

QCoro::Task<Result<QByteArray>> captureForAssist(AppContext& ctx) {
  QCoro::Task<Result<QByteArray>> step =
      captureScreen<QByteArray>(ctx, [](Shot shot) -> Result<QByteArray> { return std::move(shot.png); });
  Result<QByteArray> png = co_await std::move(step);
  co_return png;
}

}  // namespace korvel
