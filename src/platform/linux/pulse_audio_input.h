#pragma once
// Named microphones on Linux through libpulse introspection: every source with its stable
// PulseAudio name, shown by its description; monitors of outputs are not inputs.
#include <memory>

#include "platform/audio_input.h"

namespace korvel {

std::shared_ptr<AudioInputLibrary> createPulseAudioInput();

}  // namespace korvel
