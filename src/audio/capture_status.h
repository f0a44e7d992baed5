#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

namespace korvel::audio {

// The start result. microphoneDevice names the microphone opened through the audio-input
// library; it is null when the system-audio stream records the microphone itself.
struct CaptureStatus {
  bool microphone = false;
  std::optional<QString> microphoneError;
  std::optional<QString> microphoneDevice;
  std::optional<QString> microphoneNotice;

  QJsonObject toJson() const;
};

}  // namespace korvel::audio
