/*
 * Reports microphone and screen capture as granted without asking anything, and picks the desktop
 * settings program to open for a media kind. settingsPane() walks an ordered candidate list and
 * tests each program against PATH.
 */
#include "platform/linux/linux_permissions.h"

#include <QStandardPaths>
#include <vector>

namespace korvel {

namespace {

// Order is preference. Both lists must stay non-empty, because settingsPane() falls back to the
// first element.
std::vector<SettingsPane> candidates(MediaKind kind) {
  if (kind == MediaKind::Microphone) {
    return {
        {{}, QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {{}, QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {{}, QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},  // input devices
    };
  }
  return {
      {{}, QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}},
      {{}, QStringLiteral("systemsettings"), {}},
  };
}

}  // namespace

MicrophoneAuthorization LinuxMediaPermissions::microphoneAuthorization() {
  return MicrophoneAuthorization::Authorized;
}

void LinuxMediaPermissions::promptMicrophone(std::function<void(bool granted)> onResolved) {
  // Resolves before returning, so the caller must be ready for the callback during the call; an
  // empty callback is allowed.
  if (onResolved) onResolved(true);
}

bool LinuxMediaPermissions::screenCapturePreflight() { return true; }

bool LinuxMediaPermissions::requestScreenCapture() { return true; }

QString LinuxMediaPermissions::screenCaptureHelp() const {
  return QStringLiteral(
      "Korvel captures the screen through the X server it runs on. Make sure it runs in an X11 session (or "
      "under XWayland) on the display you are using, then try again.");
}

SettingsPane LinuxMediaPermissions::settingsPane(MediaKind kind) const {
  const auto panes = candidates(kind);
  for (const auto& pane : panes) {
    // With only pavucontrol installed, the first two microphone candidates yield an empty path and
    // the third is returned.
    if (!QStandardPaths::findExecutable(pane.program).isEmpty()) return pane;
  }
  return panes.front();
}

std::shared_ptr<MediaPermissions> createMediaPermissions() { return std::make_shared<LinuxMediaPermissions>(); }

}  // namespace korvel
