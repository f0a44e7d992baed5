#pragma once
// The one capture step of take_screenshot and the assist request: check access and hide
// the overlay on the main thread, give the compositor 50 ms, grab the display under the
// pointer, downscale and encode on the blocking pool (no AppContext there), and show the
// overlay again on the main thread right after the grab.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.h"
#include "core/app_context.h"
#include "screenshot/rgba_image.h"

namespace korvel {

class DisplayCapture;

inline constexpr int kHideSettleMs = 50;

// Cheap to copy (futures copy their results): the image is shared, the PNG implicitly shared.
struct Shot {
  std::shared_ptr<const Rgba8Image> image;  // in logical pixels
  QByteArray png;
  std::chrono::nanoseconds captureTime{0};
  std::chrono::nanoseconds scaleTime{0};
  std::chrono::nanoseconds encodeTime{0};
};

// The pool half: grab, call afterGrab (the overlay may come back), downscale, encode.
Result<Shot> grabScaleEncode(DisplayCapture& displays, const std::function<void()>& afterGrab);

// The whole step. Fails with the user-facing text: "Screen capture is blocked for Korvel. …"
// when access is missing, "Could not capture the screen: …" otherwise. Await it on the
// runtime thread; ctx must outlive it.
QCoro::Task<Result<Shot>> captureScreen(AppContext& ctx);

// For an assist request: the PNG bytes only (send them base64-encoded as an inline
// "image/png" part). Nothing is written, queued, emitted or logged, and no dialog shown.
QCoro::Task<Result<QByteArray>> captureForAssist(AppContext& ctx);

}  // namespace korvel
