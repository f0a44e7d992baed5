#pragma once
// What the window operations need from one shell window. Geometry is in physical pixels
// with the window's scale factor beside it, so the operations divide by the scale exactly
// once. Main thread only.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>
#include <optional>
#include <vector>

#include "base/result.h"

namespace korvel {

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;

  virtual QString label() const = 0;
  virtual std::optional<double> scaleFactor() const = 0;
  virtual std::optional<QPoint> outerPosition() const = 0;  // physical
  virtual std::optional<QSize> outerSize() const = 0;       // physical
  virtual std::optional<QSize> innerSize() const = 0;       // physical
  // Rectangle (physical) of the monitor the window is on; nullopt when unknown.
  virtual std::optional<QRect> currentMonitor() const = 0;
  // Every connected monitor (physical); nullopt when the list cannot be read.
  virtual std::optional<std::vector<QRect>> monitors() const = 0;

  // Logical sizes and positions.
  virtual Result<void> setInnerSize(double width, double height) = 0;
  virtual Result<void> setPosition(double x, double y) = 0;
  virtual Result<void> center() = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual bool isVisible() const = 0;
  virtual Result<void> setFocus() = 0;
  // Exclude the window from screen capture and sharing.
  virtual Result<void> setContentProtected(bool enabled) = 0;
  // Let mouse events pass through to the windows behind.
  virtual Result<void> setIgnoreMouseEvents(bool ignore) = 0;
  // Hand the window to the window manager's interactive move (the page has no drag region).
  virtual Result<void> startSystemMove() = 0;
  // Hand the window to the window manager's interactive resize from the given edges.
  virtual Result<void> startSystemResize(Qt::Edges edges) = 0;
};

}  // namespace korvel
