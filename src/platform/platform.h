#pragma once
// Operating-system capabilities behind our own interfaces, one header per capability.
// Each area creates its capability at start-up; tests put fakes here.
// shared_ptr so this header needs only forward declarations.
#include <memory>

namespace korvel {

class DisplayCapture;        // platform/display_capture.h (screen capture)
class SystemAudioSource;     // platform/system_audio.h (system audio + in-stream microphone)
class AudioInputLibrary;     // platform/audio_input.h (named microphones)
class MediaPermissions;      // platform/permissions.h

struct Platform {
  std::shared_ptr<DisplayCapture> displays;
  std::shared_ptr<SystemAudioSource> systemAudio;
  std::shared_ptr<AudioInputLibrary> audioInput;
  std::shared_ptr<MediaPermissions> permissions;
};

}  // namespace korvel
