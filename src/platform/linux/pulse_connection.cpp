/*
 * Wraps a libpulse context and its threaded main loop so that callers can use asynchronous queries
 * as blocking calls. open() starts the loop thread and waits for the context to become ready. Each
 * query then locks the loop, starts an operation whose callback fills a Query on the caller's
 * stack, and sleeps in waitLocked until the callback signals. The functions ending in Locked, and
 * waitForOperation, need the loop's lock to be held already.
 */
#include "platform/linux/pulse_connection.h"

#include <atomic>

namespace korvel::pulse {

namespace {

// The 0 means that the signalling callback does not wait for the woken thread to respond. A wakeup
// carries no reason, so waiters have to check their condition again.
void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void contextStateChanged(pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }

struct Deadline {
  std::atomic<bool> passed{false};
  pa_threaded_mainloop* loop;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->passed = true;
  signalLoop(d->loop);
}

SourceInfo toSource(const pa_source_info* i) {
  SourceInfo s;
  s.name = QString::fromUtf8(i->name);
  // The strings are copied here because libpulse's info struct is valid just during the callback.
  // A missing or empty description falls back to the name, so there is something to show.
  s.description = i->description && *i->description ? QString::fromUtf8(i->description) : s.name;
  s.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
  s.sampleSpec = i->sample_spec;
  return s;
}

struct Query {
  pa_threaded_mainloop* loop;
  std::vector<SourceInfo> sources;
  QString monitorName;
  bool missing = false;
};

}  // namespace

// Call with the lock held and not from the loop thread, which would be waiting for itself. The
// done condition is tested before the context state and the deadline, so a result that arrives
// just as time runs out still counts.
Result<void> Connection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Deadline deadline{{false}, loop_};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval tv{};
  pa_gettimeofday(&tv);
  // libpulse counts in microseconds: 5000 ms becomes 5,000,000.
  pa_timeval_add(&tv, static_cast<pa_usec_t>(timeout.count()) * 1000);
  pa_time_event* timer = api->time_new(api, &tv, deadlinePassed, &deadline);
  Result<void> result;
  while (!done()) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      result = fail(lastError());
      break;
    }
    if (deadline.passed) {
      result = fail(QString::fromLatin1(kNoAnswerText), ErrorKind::TimedOut);
      break;
    }
    // Gives up the lock while sleeping, which lets the loop thread run callbacks, and holds it
    // again on return.
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer points at deadline on this stack frame, so it has to be freed before returning,
  // whatever ended the wait.
  api->time_free(timer);
  return result;
}

Result<std::shared_ptr<Connection>> Connection::open(const char* clientName, std::chrono::milliseconds timeout) {
  std::shared_ptr<Connection> c(new Connection);
  // Kept as the limit for each later operation on this connection.
  c->timeout_ = timeout;
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return fail(QStringLiteral("Could not create the sound server client."));
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), clientName);
  if (!c->context_) return fail(QStringLiteral("Could not create the sound server client."));
  pa_context_set_state_callback(c->context_, contextStateChanged, c->loop_);
  if (pa_threaded_mainloop_start(c->loop_) < 0) return fail(QStringLiteral("Could not start the sound server client."));

  // Declared after c, so a failed return unlocks before the destructor runs; that destructor stops
  // the loop, which must not happen with the lock held.
  Lock lock(c->loop_);
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(QStringLiteral("Could not connect to the sound server (PulseAudio or PipeWire): %1").arg(c->lastError()));
  }
  auto ready = c->waitLocked([&] { return pa_context_get_state(c->context_) == PA_CONTEXT_READY; }, timeout);
  if (!ready) {
    return fail(QStringLiteral("Could not connect to the sound server (PulseAudio or PipeWire): %1").arg(ready.error()));
  }
  return c;
}

Connection::~Connection() {
  // open() can fail half way, so either pointer may still be null here.
  if (loop_ && context_) {
    {
      Lock lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
  }
  // Stopping joins the loop thread, which may need the lock to finish, so the lock is released
  // first. With the thread gone, the context can be released without locking, and it goes before
  // the loop it was built on.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

QString Connection::lastError() const { return QString::fromUtf8(pa_strerror(pa_context_errno(context_))); }

Result<void> Connection::waitForOperation(pa_operation* op) {
  // libpulse returns a null operation when the request could not even be sent.
  if (!op) return fail(lastError());
  auto done = waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout_);
  // After cancelling, the callback is no longer called, so it cannot write into a Query whose
  // stack frame has ended.
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

Result<std::optional<QString>> Connection::monitorNameLocked(const QString& sink) {
  Query q{loop_, {}, {}, false};
  const QByteArray name = sink.toUtf8();
  auto* op = pa_context_get_sink_info_by_name(
      context_, name.constData(),
      [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        // eol is 0 with an entry, positive at the end of the list and negative on an error such as
        // an unknown name. The waiter is woken for the last two.
        if (eol < 0) q->missing = true;
        if (i && i->monitor_source_name) q->monitorName = QString::fromUtf8(i->monitor_source_name);
        if (eol) signalLoop(q->loop);
      },
      &q);
  if (auto done = waitForOperation(op); !done) return done.failure();
  if (q.missing || q.monitorName.isEmpty()) return std::optional<QString>();
  return std::optional<QString>(q.monitorName);
}

Result<std::vector<SourceInfo>> Connection::sourcesLocked(const QString* name) {
  Query q{loop_, {}, {}, false};
  auto onSource = [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (eol < 0) q->missing = true;
    if (i) q->sources.push_back(toSource(i));
    if (eol) signalLoop(q->loop);
  };
  pa_operation* op = nullptr;
  if (name) {
    const QByteArray n = name->toUtf8();
    op = pa_context_get_source_info_by_name(context_, n.constData(), onSource, &q);
  } else {
    op = pa_context_get_source_info_list(context_, onSource, &q);
  }
  if (auto done = waitForOperation(op); !done) return done.failure();
  // For a lookup by name, an error reply means no such source and leaves the list empty, which
  // callers turn into nullopt. For the full list it is a real failure.
  if (q.missing && !name) return fail(lastError());
  return q.sources;
}

// Takes two round trips, first the sink's monitor name and then that source's details, each with
// its own time limit. An unknown sink, or one without a monitor, gives an empty value and not an
// error.
Result<std::optional<SourceInfo>> Connection::monitorOfSink(const QString& sink) {
  Lock lock(loop_);
  auto monitor = monitorNameLocked(sink);
  if (!monitor) return monitor.failure();
  if (!*monitor) return std::optional<SourceInfo>();
  auto found = sourcesLocked(&**monitor);
  if (!found) return found.failure();
  if (found->empty()) return std::optional<SourceInfo>();
  return std::optional<SourceInfo>(found->front());
}

Result<std::optional<SourceInfo>> Connection::source(const QString& name) {
  Lock lock(loop_);
  auto found = sourcesLocked(&name);
  if (!found) return found.failure();
  if (found->empty()) return std::optional<SourceInfo>();
  return std::optional<SourceInfo>(found->front());
}

Result<std::vector<SourceInfo>> Connection::sources() {
  Lock lock(loop_);
  return sourcesLocked(nullptr);
}

QString sampleFormatText(pa_sample_format_t format) {
  const char* name = pa_sample_format_to_string(format);
  // libpulse returns null for a format it does not know, and a QString made from that would be
  // empty.
  return name ? QString::fromLatin1(name) : QStringLiteral("invalid");
}

}  // namespace korvel::pulse
