#pragma once
// System audio source: records what the computer plays (the other side of a call) and,
// where the backend can, the default microphone in the same session. Shaped after the
// steps a capture goes through: ask for the shareable content, configure a stream, attach
// outputs, start, stop. Completions may run on any thread and are called at most once;
// the caller bounds each wait with its own deadline and may give up before they run.
// Linux: PulseAudio (also PipeWire through pipewire-pulse), the monitor of the default sink.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/permissions.h"

namespace korvel {

// The kinds of output a stream delivers; values follow ScreenCaptureKit's output types.
enum class AudioOutputType { Screen = 0, Audio = 1, Microphone = 2 };

// One delivered buffer of 32-bit float samples. One plane holds interleaved frames of
// `channels` values; several planes hold one channel each (non-interleaved).
struct AudioSampleBuffer {
  struct Plane {
    std::span<const float> samples;
    unsigned channels = 1;
  };
  double sampleRate = 0;  // not positive: the buffer is unreadable
  std::span<const Plane> planes;
};

// What the system lets us capture. `outputs` lists the capturable outputs, the default first
// (on macOS the displays). Backends keep their own state behind `handle`.
struct ShareableAudioContent {
  struct Output {
    QString name;
  };
  std::vector<Output> outputs;
  bool supportsMicrophoneCapture = false;  // the stream can record the default microphone
  std::shared_ptr<void> handle;
};

struct SystemAudioConfig {
  bool capturesAudio = true;
  double sampleRate = 48000;  // a request; backends that record at the native rate report it per buffer
  int channelCount = 2;
  bool excludesCurrentProcessAudio = true;
  bool capturesMicrophone = false;
};

// MicrophoneAuthorization: platform/permissions.h.

class SystemAudioStream {
 public:
  using SampleHandler = std::function<void(AudioOutputType, const AudioSampleBuffer&)>;
  virtual ~SystemAudioStream() = default;  // releases everything; must not block for long
  // Attaches the handler for one output type. All handlers of a stream run on one serial
  // thread, one buffer at a time, and must not wait on anything but a short lock.
  virtual Result<void> addOutput(AudioOutputType type, SampleHandler handler) = 0;
  // completion(nullopt) once delivering, or completion(error description).
  virtual void startCapture(std::function<void(std::optional<QString>)> completion) = 0;
  virtual void stopCapture(std::function<void()> completion) = 0;
  // Called at most once, on any thread, when a started stream stops delivering for good (the
  // sound server went away, the source disappeared), with the cause in this system's words.
  // Never called once the stream is destroyed. Set before startCapture.
  virtual void setFailureHandler(std::function<void(const QString& cause)> handler) = 0;
};

class SystemAudioSource {
 public:
  virtual ~SystemAudioSource() = default;
  // Fails with the text to show when this system cannot capture system audio at all.
  virtual Result<void> checkSupported() const = 0;
  virtual void getShareableContent(std::function<void(Result<ShareableAudioContent>)> completion) = 0;
  virtual std::unique_ptr<SystemAudioStream> createStream(const ShareableAudioContent& content,
                                                          const ShareableAudioContent::Output& output,
                                                          const SystemAudioConfig& config) = 0;
  // Microphone permission of the operating system (Linux has no such gate: Authorized).
  virtual MicrophoneAuthorization microphoneAuthorization() const = 0;

  // Texts where the cause differs per system.
  virtual QString shareableContentTimeoutText() const = 0;
  virtual QString noCaptureTargetText() const = 0;
  // The word naming this backend's in-stream microphone in the "capture started" log line.
  virtual QString backendName() const = 0;
};

}  // namespace korvel
