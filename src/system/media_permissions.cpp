/*
 * Translates what the platform's MediaPermissions reports into the states the page is given.
 * Reading the status uses only the authorization and preflight calls, while the two request
 * functions check the present state first and ask the system only if that leaves something to ask.
 */
#include "system/media_permissions.h"

#include <QStandardPaths>

#include "system/misc_log.h"

namespace korvel {

QJsonObject mediaPermissionStatus(MediaPermissions& permissions) {
  return QJsonObject{
      {QStringLiteral("microphone"), permissionStatusText(microphoneStatus(permissions.microphoneAuthorization()))},
      {QStringLiteral("screenCapture"), permissionStatusText(screenCaptureStatus(permissions.screenCapturePreflight()))},
  };
}

PermissionStatus requestMicrophonePermission(MediaPermissions& permissions) {
  const auto before = permissions.microphoneAuthorization();
  miscLog()->info("[microphone] current authorization status: {}", static_cast<int>(before));
  if (before == MicrophoneAuthorization::NotDetermined) {
    // The callback captures nothing, so it may run after this function has returned. It only logs;
    // the answer reaches the page through a later status read.
    permissions.promptMicrophone([](bool granted) {
      miscLog()->info("[microphone] OS permission prompt resolved: granted={}", granted);
    });
  }
  return microphoneStatus(permissions.microphoneAuthorization());
}

PermissionStatus requestScreenCapturePermission(MediaPermissions& permissions) {
  // A permission already held returns here without another system request.
  if (permissions.screenCapturePreflight()) return PermissionStatus::Granted;
  return permissions.requestScreenCapture() ? PermissionStatus::Granted : PermissionStatus::Denied;
}

bool settingsPaneAvailable(const MediaPermissions& permissions, MediaKind kind) {
  const SettingsPane pane = permissions.settingsPane(kind);
  // A pane with neither an address nor a program found on PATH counts as missing.
  return !pane.url.isEmpty() || (!pane.program.isEmpty() && !QStandardPaths::findExecutable(pane.program).isEmpty());
}

Result<void> openMediaPermissionSettings(MediaPermissions& permissions, Opener& opener, const QString& kind) {
  const auto parsed = mediaKindFromText(kind);
  if (!parsed) return fail(kUnknownMediaPermission);
  const SettingsPane pane = permissions.settingsPane(*parsed);
  // The address wins over the program, the same preference as in settingsPaneAvailable.
  if (!pane.url.isEmpty()) return opener.openUrl(pane.url);
  return opener.openProgram(pane.program, pane.arguments);
}

}  // namespace korvel
