/*
 * Creates, starts and deletes a LocalCloud on a thread of its own, while the caller blocks until
 * each step is done. A failed start runs stop(), so the host is left empty again.
 */
#include "local_cloud_host.h"

#include <QMetaObject>

namespace localcloud {

LocalCloudHost::LocalCloudHost() = default;

LocalCloudHost::~LocalCloudHost() { stop(); }

korvel::Result<LocalCloudEndpoints> LocalCloudHost::start(LocalCloudSettings settings) {
  if (thread_) return korvel::fail(QStringLiteral("The local services are already running"));
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QStringLiteral("localcloud"));
  thread_->start();
  // A throwaway object living on the new thread, because invokeMethod needs a target there before
  // the LocalCloud exists.
  auto anchor = std::make_unique<QObject>();
  anchor->moveToThread(thread_.get());
  std::optional<korvel::Result<quint16>> started;
  QMetaObject::invokeMethod(
      anchor.get(),
      [&] {
        cloud_ = new LocalCloud(std::move(settings));
        started = cloud_->start();
        if (started->ok()) endpoints_ = cloud_->endpoints();
      },
      Qt::BlockingQueuedConnection);
  QMetaObject::invokeMethod(anchor.release(), &QObject::deleteLater);
  if (!started->ok()) {
    const QString error = started->error();
    stop();
    return korvel::fail(error);
  }
  return *endpoints_;
}

void LocalCloudHost::stop() {
  if (!thread_) return;
  if (cloud_) {
    LocalCloud* cloud = cloud_;
    // Must come before quit(): without a running event loop this blocking call would not return.
    // For the same reason stop() must not be called from the host's own thread.
    QMetaObject::invokeMethod(cloud, [cloud] { delete cloud; }, Qt::BlockingQueuedConnection);
    cloud_ = nullptr;
  }
  thread_->quit();
  thread_->wait();
  thread_.reset();
  endpoints_.reset();
}

}  // namespace localcloud
