#pragma once
// Pure geometry of the overlay: content fitting, arrow nudging and the start-up bounds
// restore. All results are logical points; inputs are physical with one scale factor.
#include <QJsonObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace korvel::geometry {

inline constexpr double kMinResizeWidth = 360;
inline constexpr double kDefaultWidth = 360;
inline constexpr double kDefaultHeight = 600;
// Bounds for values read back from window-state.json.
inline constexpr double kMaxDimension = 16384;
inline constexpr double kMaxCoordinate = 32767;
inline constexpr double kNudgeStep = 10;
inline constexpr double kFallbackHalfWidth = 180;
inline constexpr double kFallbackHalfHeight = 300;
// Keyboard size steps; the page lays itself out for at least this height.
inline constexpr double kSizeStep = 40;
inline constexpr double kMinStepHeight = 400;
// Space between the overlay and a window opened beside it.
inline constexpr double kBesideGap = 12;

// Physical rectangle divided by the scale factor.
QRectF toLogical(const QRect& physical, double scale);

struct Placement {
  QSizeF size;
  QPointF position;
};

// Size and position after the page reports its content size: width within
// [360, max(floor(W/2), 360)], height rounded up and capped at the monitor height, and the
// window kept on its monitor, pinned to the left/top edge when it does not fit.
Placement fitContent(QSizeF requested, QRectF monitor, QPointF position);

// Size and position after one keyboard size step (dw, dh in {-1, 0, +1}): the inner size
// grows or shrinks by 40 points, no lower than 400 high, then fitted as content is.
Placement stepSize(int dw, int dh, QSizeF current, QRectF monitor, QPointF position);

// Where a window of `size` (at least `minimum`) goes beside `anchor`, all logical, so that it
// does not cover it: the side with more room where it fits; else narrowed to the larger side
// when that leaves it its minimum width; else on that side, kept on the monitor (overlapping).
QRectF beside(QRectF anchor, QSizeF size, QSizeF minimum, QRectF monitor);

// Position after one arrow step; at most half the window may hang over a monitor edge.
QPointF nudge(int dx, int dy, QPointF position, QSizeF halfSize, QRectF monitor);

// What the start-up restore does with a saved windowBounds entry.
struct RestorePlan {
  std::optional<QSizeF> size;      // apply this inner size
  std::optional<QPointF> moveTo;   // move the top-left corner here
  bool center = false;             // centre the window
  bool offMonitor = false;         // the saved position is off every monitor (log it)
};
// `monitors` is nullopt when the monitor list cannot be read (then the position is used as is).
RestorePlan planRestore(const QJsonValue& windowBounds, double scale,
                        const std::optional<std::vector<QRect>>& monitors);

// The windowBounds object after a move and/or resize event (save_bounds_partial).
QJsonObject mergeBounds(const QJsonValue& stored, std::optional<QPoint> physicalPosition,
                        std::optional<QSize> physicalSize, double scale);

// Opacity stored by set_opacity: raised to 0.4, then lowered to 1.0.
double clampOpacity(double value);

}  // namespace korvel::geometry
