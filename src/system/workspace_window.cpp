#include "system/workspace_window.h"

#include "window/window_ops.h"

#include <QUrl>

namespace korvel {

WebWindowConfig workspaceWindowConfig(const QString& section) {
  WebWindowConfig config;
  config.label = kWorkspaceLabel;
  config.page = QStringLiteral("index.html?view=workspace");
  if (!section.isEmpty()) config.page += QStringLiteral("&section=") + QString::fromLatin1(QUrl::toPercentEncoding(section));
  config.title = QStringLiteral("Korvel — Workspace");
  config.size = QSize(1040, 760);
  config.minimumSize = QSize(440, 500);
  config.overlay = false;
  return config;
}

Result<void> openWorkspace(AppContext& ctx, const QString& section) {
  if (WindowHandle* existing = ctx.windows->window(kWorkspaceLabel)) {
    if (!section.isEmpty()) ctx.events->emitEvent(kWorkspaceSectionEvent, section);
    showMainWindow(ctx, *existing);
    return existing->setFocus();
  }
  auto created = ctx.windows->createWindow(workspaceWindowConfig(section));
  if (!created) return fail(created.error());
  showMainWindow(ctx, **created);
  return {};
}

}  // namespace korvel
