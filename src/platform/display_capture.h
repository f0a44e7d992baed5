#pragma once
// Displays and whole-display capture. Coordinates are global screen coordinates in the
// platform's own unit (pixels on X11, points on macOS); frames are in device pixels.
// Threading: every operation may be called from any thread; implementations serialise
// their own access to the display server.
#include <QPointF>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"

namespace korvel {

using DisplayId = std::uint32_t;

// One captured frame, B, G, R, A bytes per pixel, rows bytesPerRow apart (rows may carry
// padding). When alphaIsPadding is set the fourth byte is meaningless and must be read
// as 255. Valid only for the duration of the sink call.
struct BgraFrame {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytesPerRow = 0;
  bool alphaIsPadding = false;
};

class DisplayCapture {
 public:
  using FrameSink = std::function<void(const BgraFrame&)>;
  virtual ~DisplayCapture() = default;

  // Whether the process may capture the screen right now (no prompt is shown).
  virtual bool preflightAccess() = 0;

  // The active displays, at most maxCount of them. The error text is meant for the user.
  virtual Result<std::vector<DisplayId>> activeDisplays(std::size_t maxCount) = 0;
  // Displays containing the point, at most maxCount; an empty list when none does.
  virtual Result<std::vector<DisplayId>> displaysWithPoint(QPointF point, std::size_t maxCount) = 0;
  virtual bool isActive(DisplayId display) = 0;
  virtual bool isMain(DisplayId display) = 0;
  // The display's rectangle; nullopt when the display is unknown.
  virtual std::optional<QRect> bounds(DisplayId display) = 0;

  // Current pointer position; nullopt when it cannot be read.
  virtual std::optional<QPointF> pointerPosition() = 0;

  // Captures the rectangle (every window included) and hands the frame to sink before
  // returning. Fails with a text describing what went wrong; sink is then not called.
  virtual Result<void> capture(const QRect& rect, const FrameSink& sink) = 0;
};

// This platform's displays (Linux: X11 through XCB). Never null; a display server that
// cannot be reached makes every operation fail with a clear text.
std::shared_ptr<DisplayCapture> createDisplayCapture();

}  // namespace korvel
