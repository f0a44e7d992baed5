#pragma once
// Runs blocking work on the runtime's blocking pool and awaits it from a coroutine, so no
// async worker waits on the capture engine. An exception escaping the work becomes
// "{prefix}{what}", the failure of the task itself.
#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "base/result.h"

namespace korvel::audio {

template <typename T, typename Fn>
QCoro::Task<Result<T>> runBlocking(QThreadPool* pool, QString panicPrefix, Fn fn) {
  QFuture<Result<T>> future = QtConcurrent::run(pool, [fn = std::move(fn), panicPrefix]() -> Result<T> {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(panicPrefix + QString::fromUtf8(e.what()));
    } catch (...) {
      return fail(panicPrefix + QStringLiteral("unknown error"));
    }
  });
  co_return co_await future;
}

}  // namespace korvel::audio
