#pragma once
// Media permissions: the microphone and screen-recording privacy gates and their settings
// panes. Implementations report the operating system's raw answers; the mapping to
// PermissionStatus below is shared so every platform reports the same texts.
// Threading: call from the main thread. promptMicrophone's callback may run on any thread.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace korvel {

enum class PermissionStatus { NotDetermined, Denied, Granted };

// "not_determined", "denied" or "granted".
QString permissionStatusText(PermissionStatus status);

// Microphone authorisation codes as the platforms report them.
enum class MicrophoneAuthorization : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Restricted and denied are both "denied"; authorised is "granted".
PermissionStatus microphoneStatus(MicrophoneAuthorization authorization);

// The screen-recording check cannot tell a refusal from a question not yet asked, so a
// false preflight is "not_determined", never "denied".
PermissionStatus screenCaptureStatus(bool preflightGranted);

enum class MediaKind { Microphone, ScreenCapture };

// Parses the page's kind: exactly "microphone" or "screen_capture" (case-sensitive).
std::optional<MediaKind> mediaKindFromText(const QString& kind);

// How to open a settings pane: a system URL, or a program with its arguments.
struct SettingsPane {
  QString url;
  QString program;
  QStringList arguments;
};

// The panes of macOS System Settings, for the platform that has them.
inline constexpr const char* kMacMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kMacScreenCapturePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

class MediaPermissions {
 public:
  virtual ~MediaPermissions() = default;

  // Required. The current microphone authorisation; never prompts.
  virtual MicrophoneAuthorization microphoneAuthorization() = 0;
  // Required. Shows the system's microphone prompt and returns without waiting for the
  // answer; onResolved(granted) runs later, on a thread of the system's choosing.
  virtual void promptMicrophone(std::function<void(bool granted)> onResolved) = 0;
  // Required. Whether screen recording is allowed; never prompts.
  virtual bool screenCapturePreflight() = 0;
  // Required. Asks for screen recording (the system may show its prompt); true when allowed.
  virtual bool requestScreenCapture() = 0;
  // Required. Where the user changes this permission.
  virtual SettingsPane settingsPane(MediaKind kind) const = 0;
  // How the user gives screen access on this system (the text under the reason in the
  // screen-capture dialog). The default describes macOS System Settings.
  virtual QString screenCaptureHelp() const {
    return QStringLiteral(
        "Open System Settings → Privacy & Security → Screen & System Audio Recording, enable Korvel, then quit and "
        "reopen the app for the change to take effect.");
  }
};

// This platform's permissions (Linux/X11: no gate, everything is granted).
std::shared_ptr<MediaPermissions> createMediaPermissions();

}  // namespace korvel
