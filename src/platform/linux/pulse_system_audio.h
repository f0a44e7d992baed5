#pragma once
// System audio on Linux: PulseAudio's monitor of the default output, recorded as 32-bit
// float at the monitor's own rate and channel count; the default microphone may be recorded
// in the same session (same connection, same callback thread).
#include <memory>

#include "platform/system_audio.h"

namespace korvel {

std::shared_ptr<SystemAudioSource> createPulseSystemAudio();

}  // namespace korvel
