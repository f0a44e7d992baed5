#pragma once
// A microphone opened through the audio-input library (a named device, or the default one
// when the system-audio stream cannot record the microphone itself).
#include <QString>
#include <memory>
#include <optional>

#include "audio/tracks.h"
#include "base/result.h"
#include "platform/audio_input.h"

namespace korvel::audio {

struct LibraryMicrophone {
  std::unique_ptr<InputStream> stream;  // dropping it stops the microphone
  QString deviceName;                   // "Microphone" when the name cannot be read
  std::optional<QString> notice;        // set when a fallback device is used
};

QString notConnectedNotice(const QString& requested);

// Opens and starts the microphone, feeding tracks->microphone. Fails with the text that
// becomes the status's microphoneError.
Result<LibraryMicrophone> openLibraryMicrophone(AudioInputLibrary* library, const std::optional<QString>& deviceName,
                                                std::shared_ptr<Tracks> tracks);

}  // namespace korvel::audio
