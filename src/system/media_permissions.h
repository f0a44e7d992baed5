#pragma once
// The permission commands' work: status without prompting, the two requests, and
// opening the settings pane of one permission.
#include <QJsonObject>

#include "core/services.h"
#include "base/result.h"
#include "platform/permissions.h"

namespace korvel {

inline const QString kUnknownMediaPermission = QStringLiteral("Unknown media permission");

// {microphone, screenCapture}, each a PermissionStatus text.
QJsonObject mediaPermissionStatus(MediaPermissions& permissions);

// Prompts only while undecided and does not wait for the answer.
PermissionStatus requestMicrophonePermission(MediaPermissions& permissions);

PermissionStatus requestScreenCapturePermission(MediaPermissions& permissions);

// Whether this desktop has the pane: a system address, or its settings program is installed.
bool settingsPaneAvailable(const MediaPermissions& permissions, MediaKind kind);

// kind is "microphone" or "screen_capture"; the opener's error text passes through.
Result<void> openMediaPermissionSettings(MediaPermissions& permissions, Opener& opener, const QString& kind);

}  // namespace korvel
