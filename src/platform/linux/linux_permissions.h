#pragma once
// Linux/X11 media permissions: the desktop has no privacy gate for microphones or screen
// capture, so both are granted. The settings panes are the desktop's own settings
// programs, whichever is installed.
#include "platform/permissions.h"

namespace korvel {

class LinuxMediaPermissions : public MediaPermissions {
 public:
  MicrophoneAuthorization microphoneAuthorization() override;
  void promptMicrophone(std::function<void(bool granted)> onResolved) override;
  bool screenCapturePreflight() override;
  bool requestScreenCapture() override;
  // The first candidate found on PATH; the first candidate when none is, so the opener
  // reports why it could not start.
  SettingsPane settingsPane(MediaKind kind) const override;
  QString screenCaptureHelp() const override;
};

}  // namespace korvel
