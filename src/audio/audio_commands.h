#pragma once
// Commands that drive audio capture for live transcription: start_transcription_capture,
// read_transcription_chunks, read_transcription_streams, cancel_transcription_capture, list_audio_input_devices.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QString>
#include <optional>

#include "base/result.h"
#include "core/command_table.h"

namespace korvel {

class AudioInputLibrary;

namespace audio {

struct StartArgs {
  bool includeMicrophone;
  std::optional<QString> microphoneDevice;
  static StartArgs decode(const ArgReader& r) {
    return {r.boolean(QStringLiteral("includeMicrophone")), r.optionalText(QStringLiteral("microphoneDevice"))};
  }
};

// Command handlers (src/app/commands.cpp names them).
QCoro::Task<CommandResult> startCaptureCommand(AppContext& ctx, StartArgs args);
QCoro::Task<CommandResult> readChunksCommand(AppContext& ctx, NoArgs);
// The microphone and the system audio apart: {"microphone": [chunks], "system": [chunks]}.
QCoro::Task<CommandResult> readStreamsCommand(AppContext& ctx, NoArgs);
QCoro::Task<CommandResult> cancelCaptureCommand(AppContext& ctx, NoArgs);
QCoro::Task<CommandResult> listDevicesCommand(AppContext& ctx, NoArgs);

// Longest device name accepted, in UTF-8 bytes; longer (or blank) means the default microphone.
inline constexpr qsizetype kMaxDeviceNameBytes = 512;
std::optional<QString> normalizeDeviceName(const std::optional<QString>& name);

// The microphones to choose from: inputs only, each name once, isDefault by name.
Result<QJsonArray> listInputDevices(AudioInputLibrary* library);

}  // namespace audio
}  // namespace korvel
