#pragma once
// Commands that drive audio capture for live transcription: start_transcription_capture,
// read_transcription_chunks, cancel_transcription_capture, list_audio_input_devices.
#include <QJsonArray>
#include <QString>
#include <optional>

#include "base/result.h"

namespace korvel {

class CommandTable;
class AudioInputLibrary;

void registerAudioCommands(CommandTable& table);

namespace audio {

// Longest device name accepted, in UTF-8 bytes; longer (or blank) means the default microphone.
inline constexpr qsizetype kMaxDeviceNameBytes = 512;
std::optional<QString> normalizeDeviceName(const std::optional<QString>& name);

// The microphones to choose from: inputs only, each name once, isDefault by name.
Result<QJsonArray> listInputDevices(AudioInputLibrary* library);

}  // namespace audio
}  // namespace korvel
