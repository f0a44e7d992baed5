#pragma once
// Operating-system capabilities behind our own interfaces, one header per capability.
// createPlatform() picks this system's implementations; tests fill the record with fakes.
// shared_ptr so this header needs only forward declarations.
#include <memory>

namespace korvel {

class DisplayCapture;     // platform/display_capture.h (screen capture)
class GlobalShortcuts;    // platform/hotkeys.h (system-wide hotkeys)
class SystemAudioSource;  // platform/system_audio.h (system audio + in-stream microphone)
class AudioInputLibrary;  // platform/audio_input.h (named microphones)
class MediaPermissions;   // platform/permissions.h
class WindowExtras;       // platform/window_extras.h (content protection, click-through...)

struct Platform {
  std::shared_ptr<DisplayCapture> displays;
  std::shared_ptr<GlobalShortcuts> hotkeys;
  std::shared_ptr<SystemAudioSource> systemAudio;
  std::shared_ptr<AudioInputLibrary> audioInput;
  std::shared_ptr<MediaPermissions> permissions;
  std::shared_ptr<WindowExtras> windowExtras;
};

// This system's implementations (Linux: X11 and PulseAudio). Call on the main thread after
// the QApplication exists: the hotkey service watches its X connection there.
Platform createPlatform();

}  // namespace korvel
