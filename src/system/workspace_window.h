#pragma once
// The second, ordinary window that shows the workspace view of the same page.
#include "core/app_context.h"
#include "window/window_shell.h"

namespace korvel {

inline const QString kWorkspaceLabel = QStringLiteral("workspace");

// The parts of the workspace that can be opened directly (the "Connect a model" action opens
// the AI model settings).
inline const QStringList kWorkspaceSections{QStringLiteral("ai-model"), QStringLiteral("transcription")};

// section: shown first when the page loads (its `section` query parameter).
WebWindowConfig workspaceWindowConfig(const QString& section = {});

// Brings the one workspace window to the front, creating it when it does not exist. With a
// section, an open workspace is told to show it (`event::workspaceSection`). Main thread.
Result<void> openWorkspace(AppContext& ctx, const QString& section = {});

}  // namespace korvel
