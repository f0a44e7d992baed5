#pragma once
// Shared pieces of the AI tests: a TestApp wired to a scripted proxy, running coroutines
// on the runtime thread, recording channel messages and log lines.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <QJsonDocument>
#include <QMutex>
#include <atomic>
#include <memory>

#include "ai/proxy_client.h"
#include "core/command_table.h"
#include "base/logging.h"
#include "scripted_proxy.h"
#include "support/event_loop.h"
#include "support/fake_shell.h"

namespace korvel::test {

// Collects the messages of one stream channel (sent from the runtime thread).
struct ChannelRecorder {
  struct Shared {
    QMutex mutex;
    QStringList messages;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  Channel channel() const {
    return Channel([s = shared](const QJsonValue& v) {
      QMutexLocker lock(&s->mutex);
      s->messages << v.toString();
    });
  }
  ChannelFactory factory() const {
    return [this](const QJsonObject&) { return channel(); };
  }
  QStringList messages() const {
    QMutexLocker lock(&shared->mutex);
    return shared->messages;
  }
};

// Captures log lines while alive.
struct LogCapture {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  LogCapture() { logging::setSinks({sink}); }
  ~LogCapture() { logging::setSinks({}); }
  bool contains(const std::string& text) const {
    for (const auto& line : sink->last_formatted()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Runs a coroutine on the runtime thread and waits for its value on the main thread.
template <typename T, typename Make>
std::optional<T> runOnRuntime(Runtime& runtime, Make make, int timeoutMs = 10000) {
  struct Shared {
    QMutex mutex;
    std::optional<T> value;
  };
  auto shared = std::make_shared<Shared>();
  runtime.post([shared, make]() mutable {
    [](Make m, std::shared_ptr<Shared> s) -> QCoro::Task<> {
      T v = co_await m();
      QMutexLocker lock(&s->mutex);
      s->value.emplace(std::move(v));
    }(std::move(make), shared);
  });
  waitUntil(
      [&] {
        QMutexLocker lock(&shared->mutex);
        return shared->value.has_value();
      },
      timeoutMs);
  QMutexLocker lock(&shared->mutex);
  return std::move(shared->value);
}

inline QJsonObject bodyJson(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

// A TestApp whose proxy endpoint is a scripted server; signed in with token "tok".
struct ProxyTestApp : TestApp {
  ProxyTestApp() {
    qputenv("AI_PROXY_URL", proxy.url().toUtf8());
    state.auth_token.set(QStringLiteral("tok"));
  }
  ~ProxyTestApp() {
    qunsetenv("AI_PROXY_URL");
  }
  ScriptedProxy proxy;
};

}  // namespace korvel::test
