#pragma once
// Operating-system capabilities behind our own interfaces, one header per capability.
// createPlatform() picks this system's implementations; tests fill the record with fakes.
// shared_ptr so this header needs only forward declarations.
#include <QString>
#include <memory>

namespace korvel {

class DisplayCapture;     // platform/display_capture.h (screen capture)
class GlobalShortcuts;    // platform/hotkeys.h (system-wide hotkeys)
class SystemAudioSource;  // platform/system_audio.h (system audio + in-stream microphone)
class AudioInputLibrary;  // platform/audio_input.h (named microphones)
class MediaPermissions;   // platform/permissions.h
class WindowExtras;       // platform/window_extras.h (content protection, click-through...)

// What this desktop lets the overlay do, for the page's texts (the interfaces above do the work).
struct PlatformTraits {
  QString session = QStringLiteral("x11");         // "x11" or "wayland"
  QString screenCapture = QStringLiteral("x11");   // "x11" (the X server), "grim" (a pipe) or "portal" (the Screenshot portal)
  bool stayOnTop = true;          // the window manager is asked to keep the overlay above others
  bool clickThrough = true;       // Qt's input pass-through reaches the window system
  bool contentProtection = false; // the overlay can be hidden from screen capture and sharing
};

struct Platform {
  std::shared_ptr<DisplayCapture> displays;
  std::shared_ptr<GlobalShortcuts> hotkeys;
  std::shared_ptr<SystemAudioSource> systemAudio;
  std::shared_ptr<AudioInputLibrary> audioInput;
  std::shared_ptr<MediaPermissions> permissions;
  std::shared_ptr<WindowExtras> windowExtras;
  PlatformTraits traits;
};

// Before the QApplication exists: in a Wayland session with XWayland, the overlay runs as an X11
// client (QT_QPA_PLATFORM=xcb) unless the user chose a plugin; see platform/linux/session_kind.h.
void prepareQtPlatform();

// This system's implementations (Linux: X11, or the desktop portals in a Wayland session;
// PulseAudio). Call on the main thread after
// the QApplication exists: the hotkey service watches its X connection there.
Platform createPlatform();

}  // namespace korvel
