#pragma once
// Runs blocking work on a thread pool and awaits it from a coroutine, so no async worker
// waits on it. An exception escaping the work becomes the failure "{prefix}{what}".
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "base/result.h"

namespace korvel {

template <typename T, typename Fn>
QCoro::Task<Result<T>> runBlocking(QThreadPool* pool, QString panicPrefix, Fn fn) {
  auto guarded = [fn = std::move(fn), panicPrefix]() -> Result<T> {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(panicPrefix + QString::fromUtf8(e.what()));
    } catch (...) {
      return fail(panicPrefix + QStringLiteral("unknown error"));
    }
  };
  QFuture<Result<T>> future = QtConcurrent::run(pool, std::move(guarded));
  Result<T> result = co_await future;
  co_return result;
}

}  // namespace korvel
