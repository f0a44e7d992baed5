#pragma once
// The capture engine: one thread that owns the capture session. Requests arrive as messages
// on a bounded channel (4 slots; senders block when full) and are handled one at a time in
// arrival order, each answered on its own one-shot reply. Audio arrives on the sources' own
// threads and is handed over through the mutex-guarded tracks.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "audio/capture_status.h"
#include "audio/channel.h"
#include "audio/live_pcm.h"
#include "base/result.h"

namespace korvel {
class SystemAudioSource;
class AudioInputLibrary;
}  // namespace korvel

namespace korvel::audio {

inline constexpr const char* kThreadName = "korvel-audio-capture";
inline constexpr std::size_t kCommandSlots = 4;

struct StartCmd {
  bool include_microphone = false;
  std::optional<QString> microphone_device;
  // The capabilities to record with (from the app's platform).
  std::shared_ptr<SystemAudioSource> source;
  std::shared_ptr<AudioInputLibrary> inputs;
  // Runs on the sound system's thread when the running capture dies (at most once), before
  // reads start answering the error.
  std::function<void()> onLost;
  std::shared_ptr<OneShot<Result<CaptureStatus>>::Sender> reply;
};
struct DrainLiveCmd {
  std::shared_ptr<OneShot<Result<QStringList>>::Sender> reply;
};
struct DrainSplitCmd {
  std::shared_ptr<OneShot<Result<SplitChunks>>::Sender> reply;
};
struct CancelCmd {
  std::shared_ptr<OneShot<bool>::Sender> reply;
};
using Cmd = std::variant<StartCmd, DrainLiveCmd, DrainSplitCmd, CancelCmd>;

struct EngineTimeouts {
  std::chrono::milliseconds shareableContent{10000};
  std::chrono::milliseconds start{10000};
  std::chrono::milliseconds stop{5000};
};

class CaptureEngine {
 public:
  // Spawns the engine thread; fails with "failed to spawn audio capture thread".
  static Result<std::unique_ptr<CaptureEngine>> spawn(EngineTimeouts timeouts = {});
  // Closes the channel; the thread releases any session and ends.
  ~CaptureEngine();

  // Blocking requests: send, then wait for the reply. They fail with the engine's error
  // text, "Audio capture thread is not running." when the channel is closed, or
  // "Audio capture thread stopped unexpectedly." when the reply never comes.
  Result<CaptureStatus> start(bool includeMicrophone, std::optional<QString> microphoneDevice,
                              std::shared_ptr<SystemAudioSource> source, std::shared_ptr<AudioInputLibrary> inputs,
                              std::function<void()> onLost = {});
  Result<QStringList> drainLive();
  // The microphone (echo-cancelled) and the system audio apart, for one recogniser each.
  Result<SplitChunks> drainSplit();
  Result<void> cancel();

  BoundedChannel<Cmd>& sender() { return *channel_; }

 private:
  CaptureEngine() = default;
  std::shared_ptr<BoundedChannel<Cmd>> channel_;
  std::thread thread_;
};

// The process-wide engine, created on first use and kept until the process ends.
Result<CaptureEngine*> control();

// Runs the engine loop until the channel is closed.
void capture_thread(std::shared_ptr<BoundedChannel<Cmd>> commands, EngineTimeouts timeouts);

}  // namespace korvel::audio
