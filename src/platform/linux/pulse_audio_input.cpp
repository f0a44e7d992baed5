/*
 * Lists the sound server's sources as input devices and records from them. Each device is a
 * snapshot of a SourceInfo and keeps no connection, so the one used for listing closes once the
 * query is over. Building a stream opens a new connection, sets the handlers, connects the record
 * stream and waits until it is ready or has failed. The finished PulseInputStream owns both
 * connection and stream, and touches the stream with the loop's lock held.
 */
#include "platform/linux/pulse_audio_input.h"

#include <atomic>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_record_stream.h"

namespace korvel {

namespace {

using pulse::Connection;
using pulse::RecordStream;
using pulse::SourceInfo;

// Applies to each wait separately: opening the connection, a query on it, and the stream becoming
// ready.
constexpr std::chrono::milliseconds kTimeout{5000};

// The server converts any source format; hand out the two we read natively.
InputSampleFormat formatFor(pa_sample_format_t f) {
  // Any format other than native 16-bit, for example 24-bit, is recorded as float.
  return f == PA_SAMPLE_S16NE ? InputSampleFormat::I16 : InputSampleFormat::F32;
}

pa_sample_format_t pulseFormat(InputSampleFormat f) {
  switch (f) {
    case InputSampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case InputSampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

class PulseInputStream : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<Connection> c, std::unique_ptr<RecordStream> s)
      : connection_(std::move(c)), stream_(std::move(s)) {}
  ~PulseInputStream() override {
    // The stream has to go while the loop is locked and the connection still exists. The lock is
    // released at the end of this body, before the members are destroyed, so the connection is
    // never torn down under its own lock.
    Connection::Lock lock(connection_->loop());
    stream_.reset();
  }
  Result<void> play() override {
    Connection::Lock lock(connection_->loop());
    return stream_->setCorked(false);
  }

 private:
  std::shared_ptr<Connection> connection_;  // its own loop thread: the microphone's callback thread
  std::unique_ptr<RecordStream> stream_;
};

class PulseInputDevice : public InputDevice {
 public:
  explicit PulseInputDevice(SourceInfo info) : info_(std::move(info)) {}
  Result<QString> name() const override { return info_.description; }
  bool supportsInput() const override { return !info_.isMonitor; }

  Result<InputStreamConfig> defaultInputConfig() const override {
    // An invalid spec could carry an unusable rate or channel count, so it is turned down before
    // any of it is copied.
    if (!pa_sample_spec_valid(&info_.sampleSpec)) return fail(QStringLiteral("the source reports no valid sample format"));
    InputStreamConfig config;
    config.channels = info_.sampleSpec.channels;
    config.sampleRate = info_.sampleSpec.rate;
    config.format = formatFor(info_.sampleSpec.format);
    config.formatName = sampleFormatName(config.format);
    return config;
  }

  Result<std::unique_ptr<InputStream>> buildInputStream(const InputStreamConfig& config,
                                                        std::function<void(const InputData&)> onData,
                                                        std::function<void(const QString&)> onError) override {
    const pa_sample_format_t format = pulseFormat(config.format);
    if (format == PA_SAMPLE_INVALID) return fail(QStringLiteral("unsupported sample format %1").arg(config.formatName));
    auto connection = Connection::open("Korvel microphone", kTimeout);
    if (!connection) return connection.failure();
    pa_sample_spec sampleSpec{format, config.sampleRate, static_cast<std::uint8_t>(config.channels)};

    // Declared after connection and before stream, so that an early return destroys the stream
    // under the lock, then unlocks, then lets go of the connection.
    Connection::Lock lock((*connection)->loop());
    auto stream = RecordStream::create(**connection, "Korvel microphone", sampleSpec);
    if (!stream) return stream.failure();
    // The stream stops on its first error: no data is passed on after it.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const bool i16 = config.format == InputSampleFormat::I16;
    (*stream)->setHandlers(
        [onData, stopped, i16](const void* data, std::size_t bytes) {
          // The flag is shared by both handlers and owned by them, so it lives as long as either
          // does.
          if (*stopped) return;
          if (i16) {
            // The size arrives in bytes but the span counts samples: 960 bytes are 480 samples of
            // 16 bits, or 240 floats.
            onData(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data), bytes / 2));
          } else {
            onData(std::span<const float>(static_cast<const float*>(data), bytes / 4));
          }
        },
        [onError, stopped](const QString& error) {
          // exchange returns the old value, so just the first error reaches onError, even if
          // several follow.
          if (stopped->exchange(true)) return;
          onError(error);
        });
    if (auto connected = (*stream)->connect(info_.name, true); !connected) return connected.failure();
    // Failure has to end the wait too, or a refused stream would hold the caller until the
    // timeout. The check below then tells the two outcomes apart.
    auto settled = (*connection)->waitLocked([&] { return (*stream)->ready() || (*stream)->failed(); }, kTimeout);
    if (!settled) return settled.failure();
    if ((*stream)->failed()) return fail((*connection)->lastError());
    return std::unique_ptr<InputStream>(new PulseInputStream(*connection, std::move(*stream)));
  }

 private:
  SourceInfo info_;
};

class PulseAudioInput : public AudioInputLibrary {
 public:
  std::shared_ptr<InputDevice> defaultInputDevice() override {
    auto connection = Connection::open("Korvel", kTimeout);
    if (!connection) return nullptr;
    auto source = (*connection)->source(QStringLiteral("@DEFAULT_SOURCE@"));
    // A failed query, a missing default and a default that is an output's monitor all give null,
    // with no error passed on.
    if (!source || !*source || (*source)->isMonitor) return nullptr;
    return std::make_shared<PulseInputDevice>(**source);
  }

  Result<std::vector<std::shared_ptr<InputDevice>>> devices() override {
    auto connection = Connection::open("Korvel", kTimeout);
    if (!connection) return connection.failure();
    auto sources = (*connection)->sources();
    if (!sources) return sources.failure();
    std::vector<std::shared_ptr<InputDevice>> list;
    // Monitors stay in this list; callers tell them apart by supportsInput(), which is false for
    // them.
    for (auto& s : *sources) list.push_back(std::make_shared<PulseInputDevice>(std::move(s)));
    return list;
  }
};

}  // namespace

std::shared_ptr<AudioInputLibrary> createPulseAudioInput() { return std::make_shared<PulseAudioInput>(); }

}  // namespace korvel
