#pragma once
// Scripted audio sources for tests: a system-audio source and an audio-input library whose
// behaviour is set field by field, and which push the samples a test gives them through the
// same callbacks a real backend uses.
#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio_input.h"
#include "platform/system_audio.h"

namespace korvel::fake {

class FakeSystemAudioSource;

class FakeSystemAudioStream : public SystemAudioStream {
 public:
  explicit FakeSystemAudioStream(FakeSystemAudioSource& source) : source_(source) {}
  ~FakeSystemAudioStream() override;
  Result<void> addOutput(AudioOutputType type, SampleHandler handler) override;
  void startCapture(std::function<void(std::optional<QString>)> completion) override;
  void stopCapture(std::function<void()> completion) override;
  void setFailureHandler(std::function<void(const QString&)> handler) override;
  // Delivers one buffer to the handler of its type, as the serial callback queue would.
  void deliver(AudioOutputType type, const AudioSampleBuffer& buffer);

 private:
  friend class FakeSystemAudioSource;
  FakeSystemAudioSource& source_;
  std::mutex mutex_;
  std::vector<std::pair<AudioOutputType, SampleHandler>> handlers_;
  std::function<void(const QString&)> failureHandler_;
  bool failed_ = false;
};

class FakeSystemAudioSource : public SystemAudioSource {
 public:
  // Script.
  std::optional<QString> unsupported;
  bool contentHangs = false;
  std::optional<QString> contentError;
  std::vector<ShareableAudioContent::Output> outputs{{QStringLiteral("speakers")}};
  bool supportsMicrophone = false;
  MicrophoneAuthorization authorization = MicrophoneAuthorization::Authorized;
  std::optional<QString> attachAudioError, attachMicrophoneError;
  bool startHangs = false;
  std::optional<QString> startError;
  bool stopHangs = false;
  bool createThrows = false;  // a backend bug: the request dies without a reply

  // What happened.
  std::optional<SystemAudioConfig> lastConfig;
  std::atomic<int> liveStreams{0};
  std::atomic<int> stopCalls{0};

  // Pushes interleaved float frames (or planes, one per channel) into the running stream.
  bool pushInterleaved(AudioOutputType type, double rate, unsigned channels, const std::vector<float>& samples);
  bool pushPlanar(AudioOutputType type, double rate, const std::vector<std::vector<float>>& planes);
  // The running stream fails as when the sound server goes away; false without a stream.
  bool failStream(const QString& cause);

  Result<void> checkSupported() const override;
  void getShareableContent(std::function<void(Result<ShareableAudioContent>)> completion) override;
  std::unique_ptr<SystemAudioStream> createStream(const ShareableAudioContent&, const ShareableAudioContent::Output&,
                                                  const SystemAudioConfig& config) override;
  MicrophoneAuthorization microphoneAuthorization() const override { return authorization; }
  QString shareableContentTimeoutText() const override;
  QString noCaptureTargetText() const override;
  QString backendName() const override { return QStringLiteral("fake"); }

 private:
  friend class FakeSystemAudioStream;
  bool pushPlanes(AudioOutputType type, double rate, std::span<const AudioSampleBuffer::Plane> planes);
  std::mutex mutex_;
  FakeSystemAudioStream* stream_ = nullptr;
  std::vector<std::function<void(Result<ShareableAudioContent>)>> pendingContent_;  // kept so hangs never answer
  std::vector<std::function<void()>> pendingStops_;
  std::vector<std::function<void(std::optional<QString>)>> pendingStarts_;
};

class FakeInputDevice : public InputDevice, public std::enable_shared_from_this<FakeInputDevice> {
 public:
  explicit FakeInputDevice(QString deviceName, InputStreamConfig cfg = {2, 48000, InputSampleFormat::F32, "f32"})
      : config(cfg), name_(std::move(deviceName)) {}

  InputStreamConfig config;
  std::optional<QString> nameError;
  bool input = true;
  std::optional<QString> configError, buildError, playError;

  Result<QString> name() const override;
  bool supportsInput() const override { return input; }
  Result<InputStreamConfig> defaultInputConfig() const override;
  Result<std::unique_ptr<InputStream>> buildInputStream(const InputStreamConfig& config,
                                                        std::function<void(const InputData&)> onData,
                                                        std::function<void(const QString&)> onError) override;

  // Runs the data callback of the open stream; false when no stream is open.
  bool push(const InputData& data);
  bool fail(const QString& error);
  bool streaming() const;

 private:
  friend class FakeInputStream;
  QString name_;
  mutable std::mutex mutex_;
  std::function<void(const InputData&)> onData_;
  std::function<void(const QString&)> onError_;
  bool open_ = false;
};

class FakeAudioInputLibrary : public AudioInputLibrary {
 public:
  std::vector<std::shared_ptr<FakeInputDevice>> all;
  std::shared_ptr<FakeInputDevice> defaultDevice;
  std::optional<QString> enumerationError;
  std::optional<std::string> enumerationThrows;

  std::shared_ptr<InputDevice> defaultInputDevice() override { return defaultDevice; }
  Result<std::vector<std::shared_ptr<InputDevice>>> devices() override;
};

}  // namespace korvel::fake
