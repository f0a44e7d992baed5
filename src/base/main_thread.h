#pragma once
// Posting work to the main (GUI) thread and awaiting its result from a coroutine
// on another thread. Window objects may only be touched there.
#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <memory>
#include <type_traits>

namespace korvel {

inline bool onMainThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs fn on the main thread (directly when already there) and returns a future of its result.
// co_await the future from a QCoro task (qcorofuture.h).
template <typename Fn, typename R = std::invoke_result_t<Fn>>
QFuture<R> runOnMain(Fn fn) {
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  auto body = [promise, fn = std::move(fn)]() mutable {
    promise->start();
    if constexpr (std::is_void_v<R>) {
      fn();
    } else {
      promise->addResult(fn());
    }
    promise->finish();
  };
  if (onMainThread()) {
    body();
  } else {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(body), Qt::QueuedConnection);
  }
  return future;
}

// Fire-and-forget variant.
template <typename Fn>
void postToMain(Fn fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace korvel
