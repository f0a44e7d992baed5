/*
 * Turns one display's BGRA frame into an RGBA image. captureWith lists the active displays, picks
 * one, captures the rectangle of its bounds and runs a caller-supplied converter on the frame
 * inside the capture callback; the result waits in an optional until capture returns. The two
 * public entry points differ only in that converter: one repacks at full size, the other also
 * brings the picture to logical pixels. Failures after the display is chosen go through
 * mapCaptureError, while a failed display listing is returned unchanged.
 */
#include "screenshot/screen_capture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "screenshot/downscale.h"

namespace korvel {

std::int32_t saturatingInt32(double value) {
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast because converting an out-of-range double to int32 is
  // undefined. 3e9 gives 2147483647, and -7.9 gives -7.
  if (value >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (value <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(value);
}

DisplayId chooseDisplay(DisplayCapture& displays, const std::vector<DisplayId>& active) {
  if (auto pointer = displays.pointerPosition()) {
    const QPointF point(saturatingInt32(pointer->x()), saturatingInt32(pointer->y()));
    auto hits = displays.displaysWithPoint(point, kMaxDisplays);
    // Only the first hit is considered. A failed lookup, an empty list or an inactive display
    // falls through to the main display.
    if (hits && !hits->empty() && displays.isActive(hits->front())) return hits->front();
  }
  for (DisplayId id : active) {
    if (displays.isMain(id)) return id;
  }
  return active.front();
}

namespace {

Result<void> checkFrame(const BgraFrame& frame) {
  const std::size_t rowBytes = std::size_t(frame.width) * 4;
  // The zero test is needed on its own: with width 0 the second test would let a zero stride
  // through to the division below.
  if (frame.bytesPerRow == 0 || frame.bytesPerRow < rowBytes) {
    return fail(QStringLiteral("Invalid bytes per row %1 for width %2").arg(frame.bytesPerRow).arg(frame.width));
  }
  // Counts complete strides only. With width 100, stride 448, height 12 and length 4480 there are
  // 10 whole rows, so the error reports 4800 bytes expected and 4000 received.
  const std::size_t wholeRows = frame.length / frame.bytesPerRow;
  const std::size_t expected = rowBytes * frame.height;
  if (wholeRows < frame.height || !frame.data) {
    return fail(QStringLiteral("Captured image is incomplete: expected %1 bytes, got %2")
                    .arg(expected)
                    .arg(std::min<std::size_t>(wholeRows, frame.height) * rowBytes));
  }
  return {};
}

}  // namespace

Result<Rgba8Image> repackBgra(const BgraFrame& frame) { return repackBgra(frame, PixelBuffer()); }

Result<Rgba8Image> repackBgra(const BgraFrame& frame, PixelBuffer buffer) {
  if (auto ok = checkFrame(frame); !ok) return ok.failure();
  const std::size_t rowBytes = std::size_t(frame.width) * 4;
  // Resizing a buffer with enough capacity keeps its allocation. New bytes are left uninitialised,
  // so the loop below must write every pixel.
  buffer.resize(rowBytes * frame.height);
  Rgba8Image image{frame.width, frame.height, std::move(buffer)};
  const std::uint32_t alpha = frame.alphaIsPadding ? 0xFF000000u : 0u;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* src = frame.data + std::size_t(y) * frame.bytesPerRow;
    std::uint8_t* dst = image.pixels.data() + std::size_t(y) * rowBytes;
    // Little-endian words: B,G,R,A reads as 0xAARRGGBB; swap the outer colour bytes.
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, src + std::size_t(x) * 4, 4);
      // Bytes 10 20 30 FF read as 0xFF302010; green and alpha stay, red and blue trade places,
      // giving 0xFF102030, stored as 30 20 10 FF. A padding byte is forced to FF by the final OR.
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha;
      std::memcpy(dst + std::size_t(x) * 4, &v, 4);
    }
  }
  return image;
}

Error mapCaptureError(const QString& error) {
  QString lower = error;  // ASCII only: other letters keep their case
  for (QChar& c : lower) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  }
  if (lower.contains(QLatin1String("tcc")) || lower.contains(QLatin1String("display capture"))) {
    return fail(kScreenCaptureBlocked, ErrorKind::AccessRefused);
  }
  return fail(QStringLiteral("Could not capture the screen: ") + error);
}

namespace {

template <typename FromFrame>
Result<Rgba8Image> captureWith(DisplayCapture& displays, FromFrame fromFrame) {
  auto active = displays.activeDisplays(kMaxDisplays);
  if (!active) return active.failure();
  if (active->empty()) {
    return fail(QStringLiteral("No screen sources available. Ensure Screen Recording permission is granted to Korvel."));
  }
  const DisplayId display = chooseDisplay(displays, *active);
  const std::optional<QRect> rect = displays.bounds(display);
  if (!rect) return mapCaptureError(QStringLiteral("Failed to copy data"));

  // Stays empty if the callback does not run, which keeps that case apart from a conversion that
  // ran and failed.
  std::optional<Result<Rgba8Image>> repacked;
  auto captured = displays.capture(*rect, [&](const BgraFrame& frame) { repacked = fromFrame(frame); });
  if (!captured) return mapCaptureError(captured.error());
  if (!repacked) return mapCaptureError(QStringLiteral("Failed to copy data"));
  if (!*repacked) return mapCaptureError(repacked->error());
  return std::move(repacked->value());
}

}  // namespace

Result<Rgba8Image> captureNearestMonitor(DisplayCapture& displays) {
  return captureWith(displays, [](const BgraFrame& frame) { return repackBgra(frame); });
}

Result<Rgba8Image> captureNearestMonitorLogical(DisplayCapture& displays, PixelBuffer buffer, const RowDone& rowDone) {
  return captureWith(displays, [&buffer, &rowDone](const BgraFrame& frame) -> Result<Rgba8Image> {
    if (!halvesOnceToLogical(frame.width, frame.height)) {
      auto full = repackBgra(frame, std::move(buffer));
      if (!full) return full;
      return downscaleToLogical(std::move(full.value()));
    }
    // repackBgra checks the frame itself, but this branch hands raw pointers to the halving, so
    // the check has to come first.
    if (auto ok = checkFrame(frame); !ok) return ok.failure();
    // A 2880x1800 frame on this branch needs 1440 * 900 * 4 = 5184000 bytes.
    buffer.resize(std::size_t(frame.width / 2) * (frame.height / 2) * 4);
    Rgba8Image image{frame.width / 2, frame.height / 2, std::move(buffer)};
    halveBgraToRgba(frame.data, frame.bytesPerRow, frame.width, frame.height, frame.alphaIsPadding,
                    image.pixels.data(), rowDone);
    return image;
  });
}

}  // namespace korvel
