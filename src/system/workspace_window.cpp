/*
 * Opens the workspace window, or brings forward the one already registered under its label. The
 * requested section travels by two routes: a new window gets it in the page address, while an open
 * one, whose page is already loaded, gets an event. A new window is also lined up with the
 * overlay, which is a best-effort step that cannot fail the opening.
 */
#include "system/workspace_window.h"

#include "core/event_table.h"

#include "window/window_geometry.h"
#include "window/window_handle.h"
#include "window/window_ops.h"

#include <QUrl>

namespace korvel {

WebWindowConfig workspaceWindowConfig(const QString& section) {
  WebWindowConfig config;
  config.label = kWorkspaceLabel;
  config.page = QStringLiteral("index.html?view=workspace");
  // Encoding keeps the section a single parameter ("a&b" becomes "a%26b") and leaves plain ASCII,
  // so fromLatin1 loses nothing.
  if (!section.isEmpty()) config.page += QStringLiteral("&section=") + QString::fromLatin1(QUrl::toPercentEncoding(section));
  config.title = QStringLiteral("Korvel — Workspace");
  config.size = QSize(1040, 760);
  config.minimumSize = QSize(440, 500);
  config.overlay = false;
  return config;
}

namespace {

// A new workspace opens beside the overlay instead of centred under it.
void placeBesideOverlay(AppContext& ctx, WindowHandle& workspace, const WebWindowConfig& config) {
  WindowHandle* overlay = overlayWindow(ctx);
  if (!overlay || !overlay->isVisible()) return;
  const auto monitor = overlay->currentMonitor();
  const auto position = overlay->outerPosition();
  const auto outer = overlay->outerSize();
  if (!monitor || !position || !outer) return;
  const double s = overlay->scaleFactor().value_or(1.0);
  // Window positions are in physical pixels and config.size is logical, so the overlay is scaled
  // down first: at a factor of 1.5, x = 3000 becomes 2000.
  const QRectF anchor(position->x() / s, position->y() / s, outer->width() / s, outer->height() / s);
  const QRectF at =
      geometry::beside(anchor, QSizeF(config.size), QSizeF(config.minimumSize), geometry::toLogical(*monitor, s));
  // The size is set only when the computed width differs from the configured 1040.
  if (at.width() != config.size.width()) (void)workspace.setInnerSize(at.width(), at.height());
  (void)workspace.setPosition(at.x(), at.y());
}

}  // namespace

Result<void> openWorkspace(AppContext& ctx, const QString& section) {
  if (WindowHandle* existing = ctx.windows->window(kWorkspaceLabel)) {
    if (!section.isEmpty()) emitEvent(ctx.events, event::workspaceSection, section);
    showMainWindow(ctx, *existing);
    return existing->setFocus();
  }
  const WebWindowConfig config = workspaceWindowConfig(section);
  auto created = ctx.windows->createWindow(config);
  if (!created) return fail(created.error());
  // Placed before showMainWindow, so that call finds the window already in position.
  placeBesideOverlay(ctx, **created, config);
  showMainWindow(ctx, **created);
  return {};
}

}  // namespace korvel
