/*
 * Stateless mappings: a raw microphone code or the screen preflight answer becomes a
 * PermissionStatus, which can then be turned into text, and a kind text is parsed into a
 * MediaKind.
 */
#include "platform/permissions.h"

namespace korvel {

QString permissionStatusText(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::Granted:
      return QStringLiteral("granted");
    case PermissionStatus::Denied:
      return QStringLiteral("denied");
    case PermissionStatus::NotDetermined:
      break;
  }
  // Reached for NotDetermined and for a value outside the enumerators, so the text is never empty.
  return QStringLiteral("not_determined");
}

PermissionStatus microphoneStatus(MicrophoneAuthorization authorization) {
  switch (authorization) {
    case MicrophoneAuthorization::Authorized:
      return PermissionStatus::Granted;
    case MicrophoneAuthorization::Restricted:
    case MicrophoneAuthorization::Denied:
      return PermissionStatus::Denied;
    case MicrophoneAuthorization::NotDetermined:
      break;
  }
  // A code outside 0 to 3 matches no case and ends here, so an unknown answer is never taken as
  // granted.
  return PermissionStatus::NotDetermined;
}

PermissionStatus screenCaptureStatus(bool preflightGranted) {
  return preflightGranted ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
}

std::optional<MediaKind> mediaKindFromText(const QString& kind) {
  if (kind == QLatin1String("microphone")) return MediaKind::Microphone;
  if (kind == QLatin1String("screen_capture")) return MediaKind::ScreenCapture;
  return std::nullopt;
}

}  // namespace korvel
