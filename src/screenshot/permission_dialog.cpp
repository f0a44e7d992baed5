/*
 * Asks the user to grant screen recording access and, if they agree, opens the matching system
 * settings. A request first has to win the rate-limiting slot. A detached thread then posts the
 * dialog to the main thread, waits for the answer and posts a second main-thread task that opens
 * the settings.
 */
#include "screenshot/permission_dialog.h"

#include <thread>

#include "base/main_thread.h"
#include "platform/display_capture.h"
#include "platform/permissions.h"
#include "screenshot/screen_access.h"

namespace korvel {

bool claimPermissionPrompt(AppState& state, std::chrono::steady_clock::time_point now) {
  return state.last_permission_prompt.with([&](std::optional<std::chrono::steady_clock::time_point>& last) {
    // A refusal leaves the stored time alone, so repeated failures don't extend the wait: after a
    // claim at 0 s, one at 29 s fails and one at 30 s succeeds.
    if (last && now - *last < kPermissionPromptInterval) return false;
    last = now;
    return true;
  });
}

QString permissionDialogText(bool accessReported, const QString& help) {
  const QString reason = accessReported ? QStringLiteral("Korvel needs Screen Recording permission to capture screenshots.")
                                        : QStringLiteral("Screen Recording access for Korvel is currently denied.");
  return reason + QStringLiteral("\n\n") +
         (help.isEmpty() ? QStringLiteral("Open System Settings → Privacy & Security → Screen & System Audio Recording, "
                                          "enable Korvel, then quit and reopen the app for the change to take effect.")
                         : help);
}

void showPermissionDialog(AppContext& ctx) {
  if (!claimPermissionPrompt(*ctx.state, std::chrono::steady_clock::now())) return;
  // The detached thread holds only this pointer, so the context must outlive the user's answer.
  AppContext* app = &ctx;
  std::thread([app] {
    QFuture<std::optional<int>> answer = runOnMain([app]() -> std::optional<int> {
      const QString help =
          app->platform && app->platform->permissions ? app->platform->permissions->screenCaptureHelp() : QString();
      const QString text = permissionDialogText(screenCaptureAccess(*app), help);
      if (!app->services || !app->services->dialogs) return std::nullopt;
      return app->services->dialogs->message(kPermissionDialogTitle, text,
                                             {QStringLiteral("Open System Settings"), QStringLiteral("Cancel")});
    });
    // Blocks this helper thread, never the main one, which has to be free to run the dialog task.
    answer.waitForFinished();
    // The count is checked first because result() needs a stored result. An empty optional also
    // compares unequal to 0, so a missing dialog service ends here like any button but the first.
    if (answer.resultCount() == 0 || answer.result() != 0) return;
    runOnMain([app] {
      if (!app->services || !app->services->opener) return;
      SettingsPane pane{QString::fromLatin1(kMacScreenCapturePane), {}, {}};
      // Replaces the macOS default entirely: if the platform's pane has neither URL nor program,
      // nothing opens.
      if (app->platform && app->platform->permissions) pane = app->platform->permissions->settingsPane(MediaKind::ScreenCapture);
      // A failure to open is not reported: the dialog already told the user where to go.
      if (!pane.url.isEmpty()) {
        (void)app->services->opener->openUrl(pane.url);
      } else if (!pane.program.isEmpty()) {
        (void)app->services->opener->openProgram(pane.program, pane.arguments);
      }
    });
  }).detach();
}

}  // namespace korvel
