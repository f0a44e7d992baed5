#pragma once
// Audio-input library: enumerates microphones and records one as a stream of signed 16-bit,
// unsigned 16-bit or 32-bit float samples. Shaped like a portable audio-input library so
// other systems can sit behind it. Linux: libpulse introspection (monitors are not inputs).
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "base/result.h"

namespace korvel {

enum class InputSampleFormat { I16, U16, F32, Other };
QString sampleFormatName(InputSampleFormat format);

struct InputStreamConfig {
  unsigned channels = 0;
  unsigned sampleRate = 0;
  InputSampleFormat format = InputSampleFormat::F32;
  QString formatName;  // the system's own name, for messages about unsupported formats
};

// Interleaved samples of one callback, in the stream's format.
using InputData = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops the stream; no callback runs after it returns
  virtual Result<void> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<QString> name() const = 0;  // the human name shown to the user
  virtual bool supportsInput() const = 0;
  virtual Result<InputStreamConfig> defaultInputConfig() const = 0;
  // Data callbacks run on the library's own thread, never two at once for one stream.
  // The error callback runs at most once (the stream stops on its first error), including
  // when the device disappears or the sound server goes away.
  virtual Result<std::unique_ptr<InputStream>> buildInputStream(const InputStreamConfig& config,
                                                                std::function<void(const InputData&)> onData,
                                                                std::function<void(const QString&)> onError) = 0;
};

class AudioInputLibrary {
 public:
  virtual ~AudioInputLibrary() = default;
  virtual std::shared_ptr<InputDevice> defaultInputDevice() = 0;  // null when none
  virtual Result<std::vector<std::shared_ptr<InputDevice>>> devices() = 0;
};

}  // namespace korvel
