#include "platform/platform.h"

#include "platform/display_capture.h"
#include "platform/hotkeys.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/pulse_system_audio.h"
#include "platform/linux/x11_window_extras.h"
#include "platform/permissions.h"

namespace korvel {

Platform createPlatform() {
  Platform p;
  p.displays = createDisplayCapture();
  p.hotkeys = createGlobalShortcuts();
  p.systemAudio = createPulseSystemAudio();
  p.audioInput = createPulseAudioInput();
  p.permissions = createMediaPermissions();
  p.windowExtras = std::make_shared<X11WindowExtras>();
  return p;
}

}  // namespace korvel
