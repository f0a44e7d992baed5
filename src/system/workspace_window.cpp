#include "system/workspace_window.h"

#include "window/window_ops.h"

namespace korvel {

WebWindowConfig workspaceWindowConfig() {
  WebWindowConfig config;
  config.label = kWorkspaceLabel;
  config.page = QStringLiteral("index.html?view=workspace");
  config.title = QStringLiteral("Korvel — Workspace");
  config.size = QSize(1040, 760);
  config.minimumSize = QSize(440, 500);
  config.overlay = false;
  return config;
}

Result<void> openWorkspace(AppContext& ctx) {
  if (WindowHandle* existing = ctx.windows->window(kWorkspaceLabel)) {
    showMainWindow(ctx, *existing);
    return existing->setFocus();
  }
  auto created = ctx.windows->createWindow(workspaceWindowConfig());
  if (!created) return fail(created.error());
  showMainWindow(ctx, **created);
  return {};
}

}  // namespace korvel
