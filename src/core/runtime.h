#pragma once
// The async runtime: one QThread with its own event loop. Async commands run there as
// QCoro tasks; it owns the shared HTTP client (create and use it only on this thread).
// Blocking work goes to blockingPool().
#include <QNetworkAccessManager>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <memory>

namespace korvel {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // An object living in the runtime thread: the context for invokeMethod and QCoro::connect.
  QObject* context() const { return context_; }
  QThread* thread() const { return thread_.get(); }
  // The shared HTTP client; only valid on the runtime thread.
  QNetworkAccessManager* network() const { return network_; }
  QThreadPool* blockingPool() { return &blocking_; }

  template <typename Fn>
  void post(Fn fn) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  }

 private:
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  QThreadPool blocking_;
};

}  // namespace korvel
