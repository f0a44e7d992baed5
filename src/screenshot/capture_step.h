#pragma once
// The one capture step of take_screenshot and the assist request: check access and hide
// the overlay on the main thread, give the compositor 50 ms, then on the blocking pool grab
// the display under the pointer, show the overlay again (posted to the main thread right
// after the grab), downscale and encode. The pool half sees no AppContext.
#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

#include "base/blocking.h"
#include "base/result.h"
#include "core/app_context.h"
#include "screenshot/rgba_image.h"

class QThreadPool;

namespace korvel {

class DisplayCapture;

inline constexpr int kHideSettleMs = 50;

struct Shot {
  Rgba8Image image;  // in logical pixels
  QByteArray png;
  std::chrono::nanoseconds captureTime{0};  // with the halving when it is done from the frame
  std::chrono::nanoseconds scaleTime{0};
  std::chrono::nanoseconds encodeTime{0};
  // This thread's processor time in the grab (the display server's copy is not in it) and
  // in the encoding: the work done, apart from waiting for a processor.
  std::chrono::nanoseconds captureCpu{0};
  std::chrono::nanoseconds encodeCpu{0};
  // The preview's data URL, when asked for: made before the encoding, while the image just
  // written is still in cache (after the encoding it takes about twice as long).
  QString preview;
  std::chrono::nanoseconds previewTime{0};
  std::chrono::nanoseconds previewCpu{0};

  Shot() = default;
  Shot(Shot&&) = default;
  Shot& operator=(Shot&&) = default;
  // Hands the image's buffer back for the next capture: a fresh one costs more in page
  // faults than the whole capture.
  ~Shot();
};

// The pool half: grab, call afterGrab (the overlay may come back), downscale, make the
// preview when withPreview, encode.
Result<Shot> grabScaleEncode(DisplayCapture& displays, const std::function<void()>& afterGrab,
                             bool withPreview = false);

// The main-thread half, awaited on the runtime thread: access, displays, hide, settle.
struct CapturePrepared {
  std::shared_ptr<DisplayCapture> displays;
  std::function<void()> afterGrab;  // shows the overlay again when it was hidden
  QThreadPool* pool = nullptr;
};
QCoro::Task<Result<CapturePrepared>> prepareCapture(AppContext& ctx);

inline const QString kCaptureFailedPrefix = QStringLiteral("Could not capture the screen: ");

// The whole step; `finish(Shot)` runs on the same pool task (file writes) and gives
// the result. Fails with the user-facing text: "Screen capture is blocked for Korvel. …" when
// access is missing, "Could not capture the screen: …" otherwise. Await it on the runtime
// thread; ctx must outlive it.
template <typename T, typename Finish>
QCoro::Task<Result<T>> captureScreen(AppContext& ctx, Finish finish, bool withPreview = false) {
  QCoro::Task<Result<CapturePrepared>> preparing = prepareCapture(ctx);
  Result<CapturePrepared> prepared = co_await std::move(preparing);
  if (!prepared) co_return prepared.failure();
  std::shared_ptr<DisplayCapture> displays = prepared->displays;
  std::function<void()> afterGrab = prepared->afterGrab;
  auto work = [displays, afterGrab, withPreview, finish = std::move(finish)]() -> Result<T> {
    Result<Shot> shot = grabScaleEncode(*displays, afterGrab, withPreview);
    if (!shot) return shot.failure();
    return finish(std::move(*shot));
  };
  QCoro::Task<Result<T>> running = runBlocking<T>(prepared->pool, kCaptureFailedPrefix, std::move(work));
  Result<T> result = co_await std::move(running);
  co_return result;
}

// For an assist request: the PNG bytes only (send them base64-encoded as an inline
// "image/png" part). Nothing is written, queued, emitted or logged, and no dialog shown.
QCoro::Task<Result<QByteArray>> captureForAssist(AppContext& ctx);

}  // namespace korvel
