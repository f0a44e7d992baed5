// The overlay's resize grip, keyboard size steps and close-to-hide.
#include <array>
#include <cmath>
#include <utility>

#include "base/logging.h"
#include "window/window_commands.h"
#include "window/window_geometry.h"
#include "window/window_handle.h"
#include "window/window_shell.h"

namespace korvel {

namespace {

// The edge names accepted from the page; a corner is the union of its two flags. The whole name is
// compared, so "right-bottom" does not match.
const std::array<std::pair<const char*, Qt::Edges>, 8> kEdges{{
    {"top", Qt::TopEdge},
    {"bottom", Qt::BottomEdge},
    {"left", Qt::LeftEdge},
    {"right", Qt::RightEdge},
    {"top-left", Qt::TopEdge | Qt::LeftEdge},
    {"top-right", Qt::TopEdge | Qt::RightEdge},
    {"bottom-left", Qt::BottomEdge | Qt::LeftEdge},
    {"bottom-right", Qt::BottomEdge | Qt::RightEdge},
}};

int stepOf(const ArgReader& r, const QString& key) {
  const double v = r.number(key);
  // Checked on the double before the cast, so 0.5 is refused instead of being cut down to 0.
  if (v != -1 && v != 0 && v != 1) r.reject(key, QStringLiteral("must be -1, 0 or 1"));
  return static_cast<int>(v);
}

}  // namespace

ResizeEdgeArgs ResizeEdgeArgs::decode(const ArgReader& r) {
  const QString edge = r.text(QStringLiteral("edge"));
  for (const auto& [name, edges] : kEdges) {
    if (edge == QLatin1String(name)) return {edges};
  }
  // No return follows, so this function relies on reject not coming back.
  r.reject(QStringLiteral("edge"), QStringLiteral("must be an edge or corner such as \"bottom-right\""));
}

SizeStepArgs SizeStepArgs::decode(const ArgReader& r) {
  return {stepOf(r, QStringLiteral("width")), stepOf(r, QStringLiteral("height"))};
}

CommandResult startWindowResizeCommand(AppContext& ctx, const ResizeEdgeArgs& args) {
  WindowHandle* w = overlayWindow(ctx);
  if (!w) return fail(QStringLiteral("The overlay window is not open."));
  // Success means only that the interactive resize has begun; the final size is not known here.
  if (auto resized = w->startSystemResize(args.edges); !resized) {
    windowLog()->warn("[window] Could not start resizing the overlay: {}", resized.error().toStdString());
    return fail(resized.error());
  }
  return nullResult();
}

CommandResult stepWindowSizeCommand(AppContext& ctx, const SizeStepArgs& args) {
  WindowHandle* w = overlayWindow(ctx);
  if (!w) return fail(QStringLiteral("The overlay window is not open."));
  const auto monitor = w->currentMonitor();
  const auto inner = w->innerSize();
  // Size and monitor are required because the step is computed from them, while an unknown
  // position merely falls back to 0, 0 below.
  if (!monitor || !inner) return fail(QStringLiteral("The overlay's size cannot be read."));
  const double s = w->scaleFactor().value_or(1.0);
  const QPoint pos = w->outerPosition().value_or(QPoint(0, 0));
  // An inner size of 800 x 1200 pixels at scale 2 is 400 x 600 points; a width step of +1 asks for
  // 440, which a monitor 1440 points wide allows.
  const auto placement = geometry::stepSize(args.width, args.height, QSizeF(inner->width() / s, inner->height() / s),
                                            geometry::toLogical(*monitor, s), QPointF(pos.x() / s, pos.y() / s));
  // A failed resize ends the command before the window is moved. The move matters because a grown
  // window may have to shift to stay on its monitor, but its failure does not undo the new size
  // and is ignored.
  if (auto sized = w->setInnerSize(placement.size.width(), placement.size.height()); !sized) return fail(sized.error());
  (void)w->setPosition(placement.position.x(), placement.position.y());
  return nullResult();
}

// A missing window counts as already hidden, so only a failed hide is an error.
CommandResult hideMainWindowCommand(AppContext& ctx, const NoArgs&) {
  if (WindowHandle* w = overlayWindow(ctx)) {
    if (auto hidden = w->hide(); !hidden) return fail(hidden.error());
  }
  return nullResult();
}

}  // namespace korvel
