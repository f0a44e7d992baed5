#pragma once
// The screen-recording permission dialog: at most once per 30 seconds, shown from a
// short-lived thread of its own so the failing command never waits for the user.
#include <chrono>

#include "core/app_context.h"

namespace korvel {

inline constexpr std::chrono::seconds kPermissionPromptInterval{30};
inline const QString kPermissionDialogTitle = QStringLiteral("Screen Recording permission required");

// Claims the 30-second slot in AppState::last_permission_prompt; false when a dialog was
// shown less than 30 seconds ago (nothing is changed then).
bool claimPermissionPrompt(AppState& state, std::chrono::steady_clock::time_point now);

// The message under the title, for the given preflight answer; help: how to give access on
// this system (MediaPermissions::screenCaptureHelp), macOS's when empty.
QString permissionDialogText(bool accessReported, const QString& help = {});

void showPermissionDialog(AppContext& ctx);

}  // namespace korvel
