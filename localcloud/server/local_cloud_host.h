#pragma once
// Runs the local services in-process on a thread of their own (the app's local mode).
#include <QThread>
#include <memory>
#include <optional>

#include "base/result.h"
#include "local_cloud.h"

namespace localcloud {

class LocalCloudHost {
 public:
  LocalCloudHost();
  ~LocalCloudHost();  // stops the server and joins its thread
  LocalCloudHost(const LocalCloudHost&) = delete;
  LocalCloudHost& operator=(const LocalCloudHost&) = delete;

  // Starts the thread and the server; blocks until it listens or failed. Call once.
  korvel::Result<LocalCloudEndpoints> start(LocalCloudSettings settings);
  void stop();
  const std::optional<LocalCloudEndpoints>& endpoints() const { return endpoints_; }
  // The server object (lives on the host's thread; touch it only there).
  LocalCloud* cloud() const { return cloud_; }

 private:
  std::unique_ptr<QThread> thread_;
  LocalCloud* cloud_ = nullptr;
  std::optional<LocalCloudEndpoints> endpoints_;
};

}  // namespace localcloud
