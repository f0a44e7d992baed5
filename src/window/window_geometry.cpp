/*
 * Works out the overlay's size and position from numbers alone; callers measure the window, pass
 * the values in and apply what comes back. Where a monitor is too small for the window, the order
 * of the min and max calls decides which bound wins. stepSize ends in fitContent, so keyboard
 * steps and content reports obey the same limits. mergeBounds builds the object that planRestore
 * later reads back, and both use the same default size.
 */
#include "window/window_geometry.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace korvel::geometry {

// The scale must not be zero. A 2880 x 1800 monitor at x 2880 with scale 2 becomes 1440 x 900 at x
// 1440.
QRectF toLogical(const QRect& physical, double scale) {
  return QRectF(physical.x() / scale, physical.y() / scale, physical.width() / scale, physical.height() / scale);
}

Placement fitContent(QSizeF requested, QRectF m, QPointF position) {
  // The outer max keeps the upper bound from falling below the minimum: a monitor 1440 wide allows
  // 720, while one 600 wide would allow 300 and is raised to 360.
  const double maxWidth = std::max(std::floor(0.5 * m.width()), kMinResizeWidth);
  const double width = std::min(std::max(requested.width(), kMinResizeWidth), maxWidth);
  // Rounding up keeps a fractional last row of content visible: 412.2 becomes 413.
  const double height = std::min(std::ceil(requested.height()), m.height());
  // The far limit is itself raised to the left edge, so a window wider than its monitor is pinned
  // there. On a monitor from 0 to 1440, a window 720 wide at x 1000 moves back to 720.
  const double x = std::min(std::max(position.x(), m.left()), std::max(m.left() + m.width() - width, m.left()));
  const double y = std::min(std::max(position.y(), m.top()), std::max(m.top() + m.height() - height, m.top()));
  return {QSizeF(width, height), QPointF(x, y)};
}

Placement stepSize(int dw, int dh, QSizeF current, QRectF m, QPointF position) {
  const double width = current.width() + dw * kSizeStep;
  // From 420 a step down gives 380, which is raised to 400. On a monitor lower than 400 the floor
  // drops to its height. The width needs no check here, as fitContent limits it.
  const double height = std::max(current.height() + dh * kSizeStep, std::min(kMinStepHeight, m.height()));
  return fitContent(QSizeF(width, height), m, position);
}

QRectF beside(QRectF anchor, QSizeF size, QSizeF minimum, QRectF m) {
  // Either room may be negative when the anchor lies close to a monitor edge; that side then
  // cannot fit.
  const double roomLeft = anchor.left() - m.left() - kBesideGap;
  const double roomRight = m.left() + m.width() - (anchor.left() + anchor.width()) - kBesideGap;
  const bool leftFits = roomLeft >= size.width();
  const bool rightFits = roomRight >= size.width();
  // If both sides fit, the roomier one wins and a tie goes left. If one fits, it is taken. If
  // neither does, the larger room wins and a tie goes right.
  const bool toLeft = leftFits && rightFits ? roomLeft >= roomRight : leftFits || (!rightFits && roomLeft > roomRight);
  double width = size.width();
  // With rooms of 300 and 500 and a requested width of 800, a minimum of 400 gives 500, and a
  // minimum of 600 gives 600, which no longer fits beside the anchor. Capping the minimum at the
  // requested width keeps this from widening the window.
  if (!leftFits && !rightFits) width = std::max(std::max(roomLeft, roomRight), std::min(minimum.width(), size.width()));
  double x = toLeft ? anchor.left() - kBesideGap - width : anchor.left() + anchor.width() + kBesideGap;
  // Pulls a window that is still too wide back onto the monitor, over the anchor if need be. The
  // left edge is applied last and so wins.
  x = std::max(std::min(x, m.left() + m.width() - width), m.left());
  const double y = std::max(std::min(anchor.top(), m.top() + m.height() - size.height()), m.top());
  return {x, y, width, size.height()};
}

// Only the signs of dx and dy matter, and an axis with 0 keeps its value unchecked. With a monitor
// from 0 to 1440 and a half width of 180, x stops at 1260 on the right and at -180 on the left.
QPointF nudge(int dx, int dy, QPointF p, QSizeF half, QRectF m) {
  double x = p.x();
  double y = p.y();
  if (dx > 0) x = std::min(x + kNudgeStep, m.left() + m.width() - half.width());
  if (dx < 0) x = std::max(x - kNudgeStep, m.left() - half.width());
  if (dy > 0) y = std::min(y + kNudgeStep, m.top() + m.height() - half.height());
  if (dy < 0) y = std::max(y - kNudgeStep, m.top() - half.height());
  return {x, y};
}

RestorePlan planRestore(const QJsonValue& windowBounds, double scale,
                        const std::optional<std::vector<QRect>>& monitors) {
  RestorePlan plan;
  // Without a saved object the plan stays empty, so neither size nor position is touched.
  if (!windowBounds.isObject()) return plan;
  const QJsonObject b = windowBounds.toObject();
  // A hand-edited or damaged file may hold any number: window systems take 16-bit values,
  // and a huge double would overflow the int the window gets.
  auto dimension = [&b](const char* key, double fallback) {
    const QJsonValue v = b.value(QLatin1String(key));
    // Finiteness is tested first because clamp cannot order a NaN. A width of 0 becomes 1, 50000
    // becomes 16384, and text gives the default.
    return v.isDouble() && std::isfinite(v.toDouble()) ? std::clamp(v.toDouble(), 1.0, kMaxDimension) : fallback;
  };
  plan.size = QSizeF(dimension("width", kDefaultWidth), dimension("height", kDefaultHeight));

  const QJsonValue jx = b.value(QStringLiteral("x"));
  const QJsonValue jy = b.value(QStringLiteral("y"));
  // One coordinate alone cannot place the window, so both are required. The nulls that mergeBounds
  // writes for non-finite values end up here, centred without the off-monitor warning.
  if (!jx.isDouble() || !jy.isDouble() || !std::isfinite(jx.toDouble()) || !std::isfinite(jy.toDouble())) {
    plan.center = true;
    return plan;
  }
  const double x = std::clamp(jx.toDouble(), -kMaxCoordinate, kMaxCoordinate);
  const double y = std::clamp(jy.toDouble(), -kMaxCoordinate, kMaxCoordinate);
  if (!monitors) {
    plan.moveTo = QPointF(x, y);
    return plan;
  }
  // Tests the top-left corner only. The right and bottom edges are excluded, so x 1920 on two
  // adjoining 1920-wide monitors belongs to the second alone.
  const bool contained = std::any_of(monitors->begin(), monitors->end(), [&](const QRect& physical) {
    const QRectF r = toLogical(physical, scale);
    return r.left() <= x && x < r.left() + r.width() && r.top() <= y && y < r.top() + r.height();
  });
  if (contained) {
    plan.moveTo = QPointF(x, y);
  } else {
    plan.center = true;
    plan.offMonitor = true;
  }
  return plan;
}

namespace {
// A value that is not a finite number is written as null.
QJsonValue finiteOrNull(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null); }
}  // namespace

QJsonObject mergeBounds(const QJsonValue& stored, std::optional<QPoint> position, std::optional<QSize> size,
                        double scale) {
  // A missing entry reads as an empty object, so the defaults apply: a first resize to 800 x 1200
  // at scale 2 stores 400 x 600 at 0, 0.
  const QJsonObject s = stored.toObject();
  auto numberOr = [&s](const char* key, double fallback) {
    const QJsonValue v = s.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
  };
  double x = numberOr("x", 0);
  double y = numberOr("y", 0);
  double width = numberOr("width", kDefaultWidth);
  double height = numberOr("height", kDefaultHeight);
  if (position) {
    x = position->x() / scale;
    y = position->y() / scale;
  }
  if (size) {
    width = size->width() / scale;
    height = size->height() / scale;
  }
  return QJsonObject{{QStringLiteral("height"), finiteOrNull(height)},
                     {QStringLiteral("width"), finiteOrNull(width)},
                     {QStringLiteral("x"), finiteOrNull(x)},
                     {QStringLiteral("y"), finiteOrNull(y)}};
}

// A request for 0 is stored as 0.4, which keeps the overlay visible, and 1.5 is stored as 1.0.
double clampOpacity(double value) { return std::min(std::max(value, 0.4), 1.0); }

}  // namespace korvel::geometry
