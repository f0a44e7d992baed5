/*
 * Starts the event-loop thread, creates its network client there, and on destruction deletes the
 * client there before the loop stops.
 */
#include "core/runtime.h"

#include <QSemaphore>

namespace korvel {

Runtime::Runtime() : thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(QStringLiteral("korvel-runtime"));
  context_ = new QObject;
  context_->moveToThread(thread_.get());
  thread_->start();
  QSemaphore ready;
  QMetaObject::invokeMethod(context_, [this, &ready] {
    network_ = new QNetworkAccessManager(context_);
    ready.release();
  });
  // Waits for the lambda, which fills network_ and uses the local semaphore by reference.
  ready.acquire();
  blocking_.setObjectName(QStringLiteral("korvel-blocking"));
  blocking_.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
}

Runtime::~Runtime() {
  // Needs the loop still running, so it comes before quit().
  QMetaObject::invokeMethod(context_, [ctx = context_] { delete ctx; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  blocking_.waitForDone();
}

}  // namespace korvel
