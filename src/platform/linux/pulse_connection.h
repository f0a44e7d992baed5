#pragma once
// One connection to the PulseAudio server (PipeWire serves it too through pipewire-pulse):
// a threaded main loop and a context. Every callback of the streams made on it runs on the
// loop's one thread, one at a time. Blocking calls wait at most until the connection's
// deadline; nothing here is called from that thread.
#include <pulse/pulseaudio.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"

namespace korvel::pulse {

struct SourceInfo {
  QString name;         // stable PulseAudio name, used to open it
  QString description;  // what people read
  bool isMonitor = false;
  pa_sample_spec sampleSpec{};
};

class Connection {
 public:
  // Connects without autospawning a server. Fails with a text naming the sound server.
  static Result<std::shared_ptr<Connection>> open(const char* clientName, std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "@DEFAULT_SINK@" and "@DEFAULT_SOURCE@" name the defaults.
  Result<std::optional<SourceInfo>> monitorOfSink(const QString& sink);
  Result<std::optional<SourceInfo>> source(const QString& name);
  Result<std::vector<SourceInfo>> sources();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  QString lastError() const;  // the context's error text; call with the loop locked

  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~Lock() { pa_threaded_mainloop_unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* m_;
  };

  // Waits with the loop locked until done() holds, the context fails or the timeout passes.
  // Callbacks that change what done() reads must signal the loop.
  Result<void> waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  Connection() = default;
  Result<void> waitForOperation(pa_operation* op);
  Result<std::optional<QString>> monitorNameLocked(const QString& sink);
  Result<std::vector<SourceInfo>> sourcesLocked(const QString* name);  // null: every source
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::milliseconds timeout_{5000};
};

QString sampleFormatText(pa_sample_format_t format);

// The error of a wait whose deadline passed.
inline const char* const kNoAnswerText = "the sound server did not answer in time";

}  // namespace korvel::pulse
