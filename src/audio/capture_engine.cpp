/*
 * Runs audio capture on one dedicated thread that owns the session and takes commands from a
 * channel, so the session pointer needs no lock. Callers reach the process-wide CaptureEngine
 * through control(); its methods send a command with a one-slot reply and block until the answer
 * comes. Start asks the source for its content, starts a stream, then opens a separate microphone
 * if one is needed. Sound callbacks fill the shared Tracks and the drain commands read them. A
 * loss is recorded in Fault and ends the session at the next drain, start or cancel.
 */
#include "audio/capture_engine.h"

#include <pthread.h>

#include <QJsonValue>
#include <mutex>
#include <system_error>

#include "base/logging.h"
#include "audio/audio_tap.h"
#include "audio/library_microphone.h"
#include "audio/live_pcm.h"
#include "platform/audio_input.h"
#include "platform/system_audio.h"

namespace korvel::audio {

namespace {

auto log() { return logging::get("korvel_lib::audio_capture"); }

const QString kAlreadyRunning = QStringLiteral("A capture is already running.");
const QString kNoCapture = QStringLiteral("No capture is running.");
const QString kUnavailable = QStringLiteral("System audio capture is not available on this system.");
const QString kStartTimeout = QStringLiteral("Timed out starting system audio capture.");
const QString kMicrophoneBlocked = QStringLiteral(
    "Microphone access is blocked. Enable Korvel under System Settings \u2192 Privacy & Security \u2192 Microphone to "
    "capture your side of the conversation.");
const QString kSystemBufferUnavailable = QStringLiteral("System-audio buffer is unavailable.");
const QString kMicrophoneBufferUnavailable = QStringLiteral("Microphone buffer is unavailable.");
// Followed by the platform's cause, e.g. "the sound server stopped the recording (…)".
const QString kCaptureLost = QStringLiteral("Audio capture stopped: %1. Listening will resume when audio is available again.");
const QString kNotRunning = QStringLiteral("Audio capture thread is not running.");
const QString kStoppedUnexpectedly = QStringLiteral("Audio capture thread stopped unexpectedly.");

// Why a running capture died, set once from the sound system's thread.
class Fault {
 public:
  void set(QString text) {
    std::lock_guard lock(mutex_);
    // The first cause wins; later failures are usually consequences of it.
    if (!text_) text_ = std::move(text);
  }
  std::optional<QString> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<QString> text_;
};

// Everything a running capture needs. Members are destroyed in reverse order, so the streams go
// before the tracks and the capabilities; keep the streams last when adding fields.
struct Session {
  LiveState live;
  std::shared_ptr<Fault> fault;
  // The capabilities outlive the streams they made.
  std::shared_ptr<SystemAudioSource> source;
  std::shared_ptr<AudioInputLibrary> inputs;
  std::shared_ptr<Tracks> tracks;
  std::unique_ptr<SystemAudioStream> stream;
  std::unique_ptr<InputStream> microphoneStream;
};

// Lives on the capture thread's stack and is used from there alone. An empty session_ means no
// capture is running.
class Engine {
 public:
  explicit Engine(EngineTimeouts timeouts) : timeouts_(timeouts) {}
  ~Engine() { release(); }

  Result<CaptureStatus> start(const StartCmd& cmd);
  Result<QStringList> drainLive();
  Result<SplitChunks> drainSplit();
  void cancel();

 private:
  template <typename Drain>
  auto withTracks(Drain drain) -> Result<decltype(drain(std::declval<Track&>(), std::declval<Track&>()))>;

  // Does nothing without a session, so the destructor and the error paths can call it freely.
  void release() {
    if (!session_) return;
    // The microphone first: its callback must not outlive the session's view of the tracks.
    session_->microphoneStream.reset();
    session_->stream.reset();
    session_.reset();
  }
  EngineTimeouts timeouts_;
  std::unique_ptr<Session> session_;
};

Result<CaptureStatus> Engine::start(const StartCmd& cmd) {
  if (session_ && session_->fault->get()) release();  // died; nobody read or cancelled it yet
  if (session_) return fail(kAlreadyRunning);
  SystemAudioSource* source = cmd.source.get();
  if (!source) return fail(kUnavailable);
  if (auto supported = source->checkSupported(); !supported) return supported.failure();

  // Shareable content, answered on a one-slot channel the engine waits on with a deadline.
  auto [contentTx, contentRx] = OneShot<Result<ShareableAudioContent>>::make();
  // Shared with the callback, so an answer that comes after the deadline still finds a live sender
  // even though start() has returned.
  auto contentSender = std::make_shared<OneShot<Result<ShareableAudioContent>>::Sender>(std::move(contentTx));
  source->getShareableContent([contentSender](Result<ShareableAudioContent> r) { contentSender->send(std::move(r)); });
  auto [contentOutcome, content] = contentRx.receiveFor(timeouts_.shareableContent);
  // An empty content without a timeout means the callback was dropped unanswered; both cases get
  // the same text. An error the source did report is handled on the next line.
  if (contentOutcome == ReplyOutcome::TimedOut || !content) return fail(source->shareableContentTimeoutText());
  if (!*content) return fail(content->error());
  if ((*content)->outputs.empty()) return fail(source->noCaptureTargetText());
  const ShareableAudioContent::Output output = (*content)->outputs.front();

  SystemAudioConfig config;
  config.capturesAudio = true;
  // Three times the 16 kHz the recogniser uses, so the later conversion can keep every third
  // sample.
  config.sampleRate = 48000;
  config.channelCount = 2;
  // Keeps the app's own sounds out of the transcript.
  config.excludesCurrentProcessAudio = true;

  CaptureStatus status;
  bool inStreamMicrophone = false;
  bool libraryMicrophone = false;
  // Picks one of three outcomes: blocked, captured inside the system stream, or opened through the
  // input library. None of them fails the start; a blocked microphone is reported in the status
  // while system audio still runs.
  if (cmd.include_microphone) {
    const auto auth = source->microphoneAuthorization();
    if (auth != MicrophoneAuthorization::NotDetermined && auth != MicrophoneAuthorization::Authorized) {
      status.microphoneError = kMicrophoneBlocked;
    } else if (!cmd.microphone_device && (*content)->supportsMicrophoneCapture) {
      config.capturesMicrophone = true;
      inStreamMicrophone = true;
    } else {
      libraryMicrophone = true;
    }
  }

  // Each callback holds its own reference, so a buffer delivered late still has tracks to write
  // to.
  auto tracks = std::make_shared<Tracks>();
  std::unique_ptr<SystemAudioStream> stream = source->createStream(**content, output, config);
  if (!stream) return fail(QStringLiteral("Could not start system audio capture: no stream"));
  auto tap = [tracks](AudioOutputType type, const AudioSampleBuffer& buffer) {
    stream_did_output(*tracks, type, buffer);
  };
  // Outputs are attached before startCapture(), so no early buffers are missed. A failure here
  // just returns, and the local stream is destroyed with it.
  if (auto added = stream->addOutput(AudioOutputType::Audio, tap); !added) {
    return fail(QStringLiteral("Could not attach system-audio output: ") + added.error());
  }
  if (inStreamMicrophone) {
    if (auto added = stream->addOutput(AudioOutputType::Microphone, tap); !added) {
      return fail(QStringLiteral("Could not attach microphone output: ") + added.error());
    }
  }

  // Shared with the failure handler, which runs on the sound system's thread and therefore must
  // not touch session_ or the engine.
  auto fault = std::make_shared<Fault>();
  // The commands hear of it first, so a read that sees the fault also sees their reaction.
  stream->setFailureHandler([fault, onLost = cmd.onLost](const QString& cause) {
    log()->warn("[audio] capture lost: {}", cause.toStdString());
    if (onLost) onLost();
    fault->set(kCaptureLost.arg(cause));
  });

  auto [startTx, startRx] = OneShot<std::optional<QString>>::make();
  auto startSender = std::make_shared<OneShot<std::optional<QString>>::Sender>(std::move(startTx));
  stream->startCapture([startSender](std::optional<QString> error) { startSender->send(std::move(error)); });
  auto [startOutcome, startError] = startRx.receiveFor(timeouts_.start);
  // A dropped callback counts as a timeout too. Returning destroys the stream, so a start that
  // completes late leaves no capture behind.
  if (startOutcome != ReplyOutcome::Value) return fail(kStartTimeout);
  // The outer optional says that an answer came, the inner one whether it was an error; an empty
  // inner value means the capture runs.
  if (*startError) return fail(QStringLiteral("Could not start system audio capture: ") + **startError);

  Session session;
  session.source = cmd.source;
  session.inputs = cmd.inputs;
  session.tracks = tracks;
  session.fault = fault;
  session.stream = std::move(stream);
  // Opened after the system stream runs, so a failed start never touches the device. If the
  // microphone cannot be opened, capture continues with system audio alone.
  if (libraryMicrophone) {
    auto mic = openLibraryMicrophone(cmd.inputs.get(), cmd.microphone_device, tracks);
    if (mic) {
      session.microphoneStream = std::move(mic->stream);
      status.microphoneDevice = mic->deviceName;
      status.microphoneNotice = mic->notice;
    } else {
      status.microphoneError = mic.error();
      log()->warn("[audio] microphone unavailable: {}", mic.error().toStdString());
      // Makes the status and the logged backend below say that there is no microphone.
      libraryMicrophone = false;
    }
  }
  status.microphone = inStreamMicrophone || libraryMicrophone;
  // Passes the outcome on to the drains, which receive session_->live.
  session.live.microphone = status.microphone;

  const QString backend =
      inStreamMicrophone ? source->backendName() : (libraryMicrophone ? QStringLiteral("input-device") : QStringLiteral("none"));
  log()->info("[audio] capture started (microphone={}, backend={})", status.microphone, backend.toStdString());
  // Set as the last step: an earlier return leaves session_ empty, and the next start can try
  // again instead of being refused as already running.
  session_ = std::make_unique<Session>(std::move(session));
  return status;
}

// Runs `drain` on the session's tracks with both locks held (system first).
template <typename Drain>
auto Engine::withTracks(Drain drain) -> Result<decltype(drain(std::declval<Track&>(), std::declval<Track&>()))> {
  if (!session_) return fail(kNoCapture);
  // Checked before the tracks are locked. The first drain after a loss returns the cause and drops
  // the session; the one after that gets kNoCapture.
  if (auto lost = session_->fault->get()) {
    release();
    log()->info("[audio] capture ended after the loss");
    return fail(*lost);
  }
  Tracks& tracks = *session_->tracks;
  // Both guards live until the function returns, so callbacks cannot append while the drain works.
  // Code that takes both locks must keep this order to avoid a deadlock.
  auto system = tracks.system.lock();
  if (system.poisoned()) return fail(kSystemBufferUnavailable);
  auto microphone = tracks.microphone.lock();
  if (microphone.poisoned()) return fail(kMicrophoneBufferUnavailable);
  return drain(*system, *microphone);
}

Result<QStringList> Engine::drainLive() {
  // The lambda may use session_ unchecked, because withTracks() runs it only after finding a
  // session.
  return withTracks([this](Track& system, Track& microphone) { return audio::drainLive(session_->live, system, microphone); });
}

Result<SplitChunks> Engine::drainSplit() {
  return withTracks([this](Track& system, Track& microphone) { return audio::drainSplit(session_->live, system, microphone); });
}

void Engine::cancel() {
  // Cancelling without a capture is a success, so the page can cancel at any time.
  if (!session_) return;
  auto [stopTx, stopRx] = OneShot<bool>::make();
  auto stopSender = std::make_shared<OneShot<bool>::Sender>(std::move(stopTx));
  // Waits for the confirmation up to the deadline and then releases the session either way, so a
  // stuck sound server cannot block the engine for good.
  session_->stream->stopCapture([stopSender] { stopSender->send(true); });
  (void)stopRx.receiveFor(timeouts_.stop);
  release();
  log()->info("[audio] capture stopped");
}

void nameThread(std::thread& thread) {
  // Linux keeps 15 bytes of a thread name.
  const std::string name(kThreadName);
  // The cut is required: a longer name makes the call fail and leaves the thread unnamed.
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace

QJsonObject CaptureStatus::toJson() const {
  // Absent values are written as null, so the page finds all four keys in each status.
  auto orNull = [](const std::optional<QString>& s) { return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null); };
  return QJsonObject{{QStringLiteral("microphone"), microphone},
                     {QStringLiteral("microphoneDevice"), orNull(microphoneDevice)},
                     {QStringLiteral("microphoneError"), orNull(microphoneError)},
                     {QStringLiteral("microphoneNotice"), orNull(microphoneNotice)}};
}

// Handles one command at a time until the channel is closed and receive() comes back empty.
// Leaving the loop destroys the engine, which releases a capture still running.
void capture_thread(std::shared_ptr<BoundedChannel<Cmd>> commands, EngineTimeouts timeouts) {
  Engine engine(timeouts);
  while (auto cmd = commands->receive()) {
    // A request that throws loses its reply; the requester reports the engine stopped.
    try {
      // The last branch takes whatever the others do not match, so a new command type needs its
      // own branch or it would cancel the capture.
      std::visit(
        [&engine](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, StartCmd>) {
            c.reply->send(engine.start(c));
          } else if constexpr (std::is_same_v<C, DrainLiveCmd>) {
            c.reply->send(engine.drainLive());
          } else if constexpr (std::is_same_v<C, DrainSplitCmd>) {
            c.reply->send(engine.drainSplit());
          } else {
            engine.cancel();
            c.reply->send(true);
          }
        },
        *cmd);
    } catch (const std::exception& e) {
      log()->error("[audio] capture request failed: {}", e.what());
    }
  }
}

Result<std::unique_ptr<CaptureEngine>> CaptureEngine::spawn(EngineTimeouts timeouts) {
  std::unique_ptr<CaptureEngine> engine(new CaptureEngine);
  engine->channel_ = std::make_shared<BoundedChannel<Cmd>>(kCommandSlots);
  try {
    // The thread gets its own reference to the channel. The channel must exist before this line,
    // since the thread starts receiving at once.
    engine->thread_ = std::thread(capture_thread, engine->channel_, timeouts);
    nameThread(engine->thread_);
  } catch (const std::system_error&) {
    return fail(QStringLiteral("failed to spawn audio capture thread"));
  }
  return engine;
}

CaptureEngine::~CaptureEngine() {
  // Close first: it ends the thread's receive loop, and joining before that would wait forever.
  // After a failed spawn there is no thread to join.
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

namespace {

// Sends the command that `make` builds around a reply sender, then waits with no deadline of its
// own. A start can take the content and start timeouts together, and later requests queue behind
// it, so call this from a thread that may block.
template <typename T, typename MakeCmd>
Result<T> request(BoundedChannel<Cmd>& channel, MakeCmd make) {
  auto [tx, rx] = OneShot<Result<T>>::make();
  if (!channel.send(make(std::make_shared<typename OneShot<Result<T>>::Sender>(std::move(tx))))) return fail(kNotRunning);
  std::optional<Result<T>> reply = rx.receive();
  // No reply means the sender was destroyed unused, for example because the handler threw.
  if (!reply) return fail(kStoppedUnexpectedly);
  return std::move(*reply);
}

}  // namespace

Result<CaptureStatus> CaptureEngine::start(bool includeMicrophone, std::optional<QString> microphoneDevice,
                                           std::shared_ptr<SystemAudioSource> source,
                                           std::shared_ptr<AudioInputLibrary> inputs, std::function<void()> onLost) {
  // Capturing by reference and moving out is fine here, because request() calls the lambda once
  // and before it returns.
  return request<CaptureStatus>(*channel_, [&](auto reply) {
    return Cmd(StartCmd{includeMicrophone, microphoneDevice, std::move(source), std::move(inputs), std::move(onLost),
                        std::move(reply)});
  });
}

Result<QStringList> CaptureEngine::drainLive() {
  return request<QStringList>(*channel_, [](auto reply) { return Cmd(DrainLiveCmd{std::move(reply)}); });
}

Result<SplitChunks> CaptureEngine::drainSplit() {
  return request<SplitChunks>(*channel_, [](auto reply) { return Cmd(DrainSplitCmd{std::move(reply)}); });
}

// Does not use request(), because the reply is a bare bool that only signals completion.
Result<void> CaptureEngine::cancel() {
  auto [tx, rx] = OneShot<bool>::make();
  if (!channel_->send(Cmd(CancelCmd{std::make_shared<OneShot<bool>::Sender>(std::move(tx))}))) return fail(kNotRunning);
  if (!rx.receive()) return fail(kStoppedUnexpectedly);
  return {};
}

// The mutex makes racing first calls share one engine. A failed spawn leaves the pointer null, so
// the next call tries again.
Result<CaptureEngine*> control() {
  static std::mutex mutex;
  static CaptureEngine* engine = nullptr;  // never dropped: the thread lives until the process ends
  std::lock_guard lock(mutex);
  if (!engine) {
    auto spawned = CaptureEngine::spawn();
    if (!spawned) return spawned.failure();
    engine = spawned->release();
  }
  return engine;
}

}  // namespace korvel::audio
