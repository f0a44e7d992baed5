/*
 * Simulates system audio capture and microphones: settings on the fakes choose errors, hangs and
 * exceptions, and push calls run the registered callbacks on the caller's thread. createStream
 * leaves a raw pointer to the newest stream in the source, and the stream's destructor clears it,
 * so the source must outlive its streams. An input device likewise holds its stream's callbacks
 * until that stream is destroyed. Pushes return false when no stream can take them.
 */
#include "platform/fake/fake_audio.h"

#include <stdexcept>

namespace korvel::fake {

FakeSystemAudioStream::~FakeSystemAudioStream() {
  std::lock_guard lock(source_.mutex_);
  // A newer stream may have taken the slot, so the pointer is cleared only if it is still this
  // one.
  if (source_.stream_ == this) source_.stream_ = nullptr;
  --source_.liveStreams;
}

Result<void> FakeSystemAudioStream::addOutput(AudioOutputType type, SampleHandler handler) {
  // A configured error returns before the handler is stored, so that handler gets no buffers.
  if (type == AudioOutputType::Audio && source_.attachAudioError) return korvel::fail(*source_.attachAudioError);
  if (type == AudioOutputType::Microphone && source_.attachMicrophoneError) {
    return korvel::fail(*source_.attachMicrophoneError);
  }
  std::lock_guard lock(mutex_);
  handlers_.emplace_back(type, std::move(handler));
  return {};
}

void FakeSystemAudioStream::startCapture(std::function<void(std::optional<QString>)> completion) {
  // A hanging start parks the completion. Otherwise it runs before this method returns, so callers
  // must cope with a synchronous answer.
  if (source_.startHangs) {
    std::lock_guard lock(source_.mutex_);
    source_.pendingStarts_.push_back(std::move(completion));
    return;
  }
  completion(source_.startError);
}

void FakeSystemAudioStream::stopCapture(std::function<void()> completion) {
  // Counted before the hang check, so a stop that never completes still shows in stopCalls.
  ++source_.stopCalls;
  if (source_.stopHangs) {
    std::lock_guard lock(source_.mutex_);
    source_.pendingStops_.push_back(std::move(completion));
    return;
  }
  completion();
}

void FakeSystemAudioStream::setFailureHandler(std::function<void(const QString&)> handler) {
  std::lock_guard lock(mutex_);
  failureHandler_ = std::move(handler);
}

void FakeSystemAudioStream::deliver(AudioOutputType type, const AudioSampleBuffer& buffer) {
  std::lock_guard lock(mutex_);  // one buffer at a time, like a serial queue
  // Every handler of this type gets the buffer, in the order added. With none, nothing happens and
  // pushPlanes still returns true.
  for (auto& [t, handler] : handlers_) {
    if (t == type) handler(type, buffer);
  }
}

bool FakeSystemAudioSource::pushInterleaved(AudioOutputType type, double rate, unsigned channels,
                                            const std::vector<float>& samples) {
  // All channels share one plane: six samples with channels = 2 are three stereo frames.
  const AudioSampleBuffer::Plane plane{samples, channels};
  return pushPlanes(type, rate, std::span(&plane, 1));
}

bool FakeSystemAudioSource::pushPlanar(AudioOutputType type, double rate, const std::vector<std::vector<float>>& planes) {
  std::vector<AudioSampleBuffer::Plane> list;
  // Each vector becomes a plane of one channel, so two vectors make a two-channel buffer.
  for (const auto& p : planes) list.push_back({p, 1});
  return pushPlanes(type, rate, list);
}

bool FakeSystemAudioSource::pushPlanes(AudioOutputType type, double rate, std::span<const AudioSampleBuffer::Plane> planes) {
  // Held through delivery; the stream's destructor takes the same lock, so another thread cannot
  // destroy the stream while a handler runs.
  std::lock_guard lock(mutex_);
  if (!stream_) return false;
  stream_->deliver(type, AudioSampleBuffer{rate, planes});
  return true;
}

bool FakeSystemAudioSource::failStream(const QString& cause) {
  std::lock_guard lock(mutex_);
  if (!stream_) return false;
  std::lock_guard streamLock(stream_->mutex_);
  // Only the first failure reaches the handler. The flag is set even without one, so a handler
  // installed later hears nothing.
  if (!stream_->failed_ && stream_->failureHandler_) stream_->failureHandler_(cause);
  stream_->failed_ = true;
  return true;
}

Result<void> FakeSystemAudioSource::checkSupported() const {
  if (unsupported) return korvel::fail(*unsupported);
  return {};
}

void FakeSystemAudioSource::getShareableContent(std::function<void(Result<ShareableAudioContent>)> completion) {
  if (contentHangs) {
    std::lock_guard lock(mutex_);
    pendingContent_.push_back(std::move(completion));
    return;
  }
  if (contentError) return completion(korvel::fail(*contentError));
  ShareableAudioContent content;
  content.outputs = outputs;
  content.supportsMicrophoneCapture = supportsMicrophone;
  completion(std::move(content));
}

std::unique_ptr<SystemAudioStream> FakeSystemAudioSource::createStream(const ShareableAudioContent&,
                                                                       const ShareableAudioContent::Output&,
                                                                       const SystemAudioConfig& config) {
  // Thrown before any state changes, so lastConfig, stream_ and liveStreams keep their values.
  if (createThrows) throw std::runtime_error("stream creation failed");
  auto stream = std::make_unique<FakeSystemAudioStream>(*this);
  std::lock_guard lock(mutex_);
  lastConfig = config;
  // The newest stream takes over: with two alive, pushes and failStream reach only the second.
  stream_ = stream.get();
  ++liveStreams;
  return stream;
}

QString FakeSystemAudioSource::shareableContentTimeoutText() const {
  return QStringLiteral(
      "Timed out asking macOS for shareable content. Grant Korvel permission under System Settings \u2192 Privacy & "
      "Security \u2192 Screen & System Audio Recording, then quit and reopen the app.");
}

QString FakeSystemAudioSource::noCaptureTargetText() const {
  return QStringLiteral("No display available to capture audio from.");
}

// Ties the callbacks to the stream's lifetime: it keeps the device alive, and its destructor drops
// them under the device lock, after any push running on another thread.
class FakeInputStream : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeInputDevice> device, std::optional<QString> playError)
      : device_(std::move(device)), playError_(std::move(playError)) {}
  ~FakeInputStream() override {
    std::lock_guard lock(device_->mutex_);
    device_->open_ = false;
    device_->onData_ = nullptr;
    device_->onError_ = nullptr;
  }
  Result<void> play() override {
    // Only reports the configured error; push accepts samples from buildInputStream on, whether or
    // not play was called.
    if (playError_) return korvel::fail(*playError_);
    return {};
  }

 private:
  std::shared_ptr<FakeInputDevice> device_;
  std::optional<QString> playError_;
};

Result<QString> FakeInputDevice::name() const {
  if (nameError) return korvel::fail(*nameError);
  return name_;
}

Result<InputStreamConfig> FakeInputDevice::defaultInputConfig() const {
  if (configError) return korvel::fail(*configError);
  return config;
}

Result<std::unique_ptr<InputStream>> FakeInputDevice::buildInputStream(const InputStreamConfig&,
                                                                       std::function<void(const InputData&)> onData,
                                                                       std::function<void(const QString&)> onError) {
  if (buildError) return korvel::fail(*buildError);
  // The device must already be owned by a shared_ptr, or this throws std::bad_weak_ptr.
  std::shared_ptr<FakeInputDevice> self = shared_from_this();
  std::lock_guard lock(mutex_);
  onData_ = std::move(onData);
  onError_ = std::move(onError);
  open_ = true;
  return std::unique_ptr<InputStream>(new FakeInputStream(self, playError));
}

bool FakeInputDevice::push(const InputData& data) {
  std::lock_guard lock(mutex_);
  if (!open_ || !onData_) return false;
  onData_(data);
  return true;
}

bool FakeInputDevice::fail(const QString& error) {
  std::lock_guard lock(mutex_);
  if (!open_ || !onError_) return false;
  onError_(error);
  onData_ = nullptr;  // the stream stops on its first error
  return true;
}

bool FakeInputDevice::streaming() const {
  std::lock_guard lock(mutex_);
  // After fail the stream is still open but onData_ is null, so both are tested.
  return open_ && onData_ != nullptr;
}

Result<std::vector<std::shared_ptr<InputDevice>>> FakeAudioInputLibrary::devices() {
  if (enumerationThrows) throw std::runtime_error(*enumerationThrows);
  if (enumerationError) return korvel::fail(*enumerationError);
  // Copies the pointers as base-class pointers, so callers get the same devices that all holds.
  return std::vector<std::shared_ptr<InputDevice>>(all.begin(), all.end());
}

}  // namespace korvel::fake
