#pragma once
// The second, ordinary window that shows the workspace view of the same page.
#include "core/app_context.h"
#include "window/window_shell.h"

namespace korvel {

inline const QString kWorkspaceLabel = QStringLiteral("workspace");

WebWindowConfig workspaceWindowConfig();

// Brings the one workspace window to the front, creating it when it does not exist.
// Main thread.
Result<void> openWorkspace(AppContext& ctx);

}  // namespace korvel
