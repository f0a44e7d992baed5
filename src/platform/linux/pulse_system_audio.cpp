/*
 * Offers the default output's monitor, and the default microphone if there is one, as PulseAudio
 * capture sources. findContent opens a connection on a worker thread and packs it with the sources
 * into a PulseContent, which travels through the caller as an opaque handle and comes back in
 * createStream. The resulting PulseStream expects addOutput for each wanted source, then
 * startCapture, and stopCapture at the end. Samples reach the handlers on the connection's loop
 * thread, so the stream methods here lock the loop before touching a RecordStream.
 */
#include "platform/linux/pulse_system_audio.h"

#include <mutex>
#include <thread>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_record_stream.h"

namespace korvel {

namespace {

using pulse::Connection;
using pulse::RecordStream;
using pulse::SourceInfo;

constexpr std::chrono::milliseconds kServerTimeout{10000};

// What getShareableContent found: the monitor to record and the default microphone.
struct PulseContent {
  // Each RecordStream keeps only a reference to the connection, so this shared pointer has to
  // outlive the streams.
  std::shared_ptr<Connection> connection;
  SourceInfo monitor;
  std::optional<SourceInfo> microphone;
};

// Only the sample format changes: a 16-bit stereo source at 44100 Hz is recorded as 32-bit float,
// still stereo at 44100 Hz.
pa_sample_spec floatSpec(const pa_sample_spec& native) {
  pa_sample_spec sampleSpec = native;
  sampleSpec.format = PA_SAMPLE_FLOAT32NE;
  return sampleSpec;
}

class PulseStream : public SystemAudioStream {
 public:
  PulseStream(std::shared_ptr<PulseContent> content, bool microphone)
      : content_(std::move(content)), wantsMicrophone_(microphone) {}

  ~PulseStream() override {
    // RecordStream's destructor needs the loop locked, so the streams are destroyed here and not
    // with the members. The lock is released before content_ lets go of the connection.
    Connection::Lock lock(content_->connection->loop());
    streams_.clear();
  }

  Result<void> addOutput(AudioOutputType type, SampleHandler handler) override {
    if (type == AudioOutputType::Screen) return fail(QStringLiteral("screen output is not available"));
    const bool mic = type == AudioOutputType::Microphone;
    if (mic && !(wantsMicrophone_ && content_->microphone)) return fail(QStringLiteral("No microphone is available."));
    const SourceInfo& source = mic ? *content_->microphone : content_->monitor;
    const pa_sample_spec sampleSpec = floatSpec(source.sampleSpec);

    Connection::Lock lock(content_->connection->loop());
    auto stream = RecordStream::create(*content_->connection, mic ? "Korvel microphone" : "Korvel system audio", sampleSpec);
    if (!stream) return stream.failure();
    const double rate = sampleSpec.rate;
    const unsigned channels = sampleSpec.channels;
    (*stream)->setHandlers(
        [handler, type, rate, channels](const void* data, std::size_t bytes) {
          // The byte count covers all channels: 7680 bytes are 1920 floats, or 960 stereo frames.
          // The plane only views the memory it is given, so a handler has to copy what it wants to
          // keep.
          const AudioSampleBuffer::Plane plane{
              std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)), channels};
          handler(type, AudioSampleBuffer{rate, std::span(&plane, 1)});
        },
        [failure = failure_](const QString& error) { failure->report(error); });
    streams_.push_back({std::move(*stream), source.name});
    return {};
  }

  void startCapture(std::function<void(std::optional<QString>)> completion) override {
    auto connection = content_->connection;
    Connection::Lock lock(connection->loop());
    for (auto& [stream, source] : streams_) {
      if (auto connected = stream->connect(source, false); !connected) return completion(connected.error());
    }
    auto settled = connection->waitLocked(
        [this] {
          for (auto& s : streams_) {
            // Streams are checked in order and the first one that is not ready decides: if it
            // failed the wait ends, if it is still connecting the wait goes on. With no streams
            // the wait is over at once.
            if (!s.first->ready() || s.first->failed()) return s.first->failed();
          }
          return true;
        },
        kServerTimeout);
    // On the deadline the completion is dropped unanswered: the caller reports its own timeout.
    if (!settled && settled.errorKind() == ErrorKind::TimedOut) return;
    if (!settled) return completion(settled.error());
    for (auto& s : streams_) {
      if (s.first->failed()) return completion(connection->lastError());
    }
    completion(std::nullopt);
  }

  void setFailureHandler(std::function<void(const QString&)> handler) override {
    // report() reads the handler on the loop thread, hence the mutex. It stays held while the
    // handler runs, so a handler must not call setFailureHandler itself.
    std::lock_guard lock(failure_->mutex);
    failure_->handler = std::move(handler);
  }

  void stopCapture(std::function<void()> completion) override {
    {
      Connection::Lock lock(content_->connection->loop());
      for (auto& s : streams_) s.first->disconnect();
    }
    completion();
  }

 private:
  // Any of the streams failing ends the capture; the first one tells why.
  struct Failure {
    std::mutex mutex;
    std::function<void(const QString&)> handler;
    bool reported = false;
    void report(const QString& error) {
      std::lock_guard lock(mutex);
      // A failure that comes before a handler is set does not use up the single report, so a later
      // one can still get through.
      if (reported || !handler) return;
      reported = true;
      handler(QStringLiteral("the sound server stopped the recording (%1)").arg(error));
    }
  };
  std::shared_ptr<PulseContent> content_;
  std::shared_ptr<Failure> failure_ = std::make_shared<Failure>();
  bool wantsMicrophone_;
  std::vector<std::pair<std::unique_ptr<RecordStream>, QString>> streams_;
};

class PulseSystemAudio : public SystemAudioSource {
 public:
  Result<void> checkSupported() const override { return {}; }

  // findContent is static, so the detached thread does not depend on this object. The completion
  // is called on that thread.
  void getShareableContent(std::function<void(Result<ShareableAudioContent>)> completion) override {
    // Connecting blocks; the caller waits with its own deadline and may give up first.
    std::thread([completion = std::move(completion)] { completion(findContent()); }).detach();
  }

  std::unique_ptr<SystemAudioStream> createStream(const ShareableAudioContent& content,
                                                  const ShareableAudioContent::Output&,
                                                  const SystemAudioConfig& config) override {
    // The cast is unchecked, so the handle must be one that findContent made. It alone fixes what
    // gets recorded; the output passed in is not consulted.
    auto pulse = std::static_pointer_cast<PulseContent>(content.handle);
    if (!pulse) return nullptr;
    return std::make_unique<PulseStream>(pulse, config.capturesMicrophone);
  }

  MicrophoneAuthorization microphoneAuthorization() const override { return MicrophoneAuthorization::Authorized; }

  QString shareableContentTimeoutText() const override {
    return QStringLiteral(
        "Timed out connecting to the sound server. Make sure PulseAudio or PipeWire (pipewire-pulse) is running, "
        "then try again.");
  }
  QString noCaptureTargetText() const override {
    return QStringLiteral("No audio output device is available to capture audio from.");
  }
  QString backendName() const override { return QStringLiteral("pulseaudio"); }

 private:
  static Result<ShareableAudioContent> findContent() {
    auto connection = Connection::open("Korvel", kServerTimeout);
    if (!connection) return connection.failure();
    auto content = std::make_shared<PulseContent>();
    content->connection = *connection;
    ShareableAudioContent result;
    auto monitor = content->connection->monitorOfSink(QStringLiteral("@DEFAULT_SINK@"));
    if (!monitor) return fail(QStringLiteral("Could not read the sound server's outputs: %1").arg(monitor.error()));
    // A missing monitor is not an error: the result then has an empty output list. Failing to read
    // the default source is not one either and only leaves the microphone out.
    if (*monitor) {
      content->monitor = **monitor;
      result.outputs.push_back({content->monitor.name});
    }
    // The default input only counts as a microphone when it is not itself a monitor.
    auto mic = content->connection->source(QStringLiteral("@DEFAULT_SOURCE@"));
    if (mic && *mic && !(*mic)->isMonitor) content->microphone = **mic;
    result.supportsMicrophoneCapture = content->microphone.has_value();
    result.handle = content;
    return result;
  }
};

}  // namespace

std::shared_ptr<SystemAudioSource> createPulseSystemAudio() { return std::make_shared<PulseSystemAudio>(); }

}  // namespace korvel
