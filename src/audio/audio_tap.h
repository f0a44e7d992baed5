#pragma once
// The sources' callbacks: turn delivered buffers into mono floats and append them to the
// tracks. They do arithmetic and one short locked append, nothing else.
#include <span>

#include "audio/tracks.h"
#include "platform/audio_input.h"
#include "platform/system_audio.h"

namespace korvel::audio {

// System-audio stream callback: audio goes to the system track, microphone to the
// microphone track, other output types are ignored. Interleaved frames and planar
// channels are both averaged to mono.
void stream_did_output(Tracks& tracks, AudioOutputType type, const AudioSampleBuffer& buffer);

// Audio-input library callback: converts to float, averages each frame's channels.
void microphone_did_input(GuardedTrack& track, unsigned channels, double rate, const InputData& data);

}  // namespace korvel::audio
