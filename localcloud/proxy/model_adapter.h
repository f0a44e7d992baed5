#pragma once
// One model behind the proxy. Every adapter streams the answer as text fragments in order;
// the proxy endpoint turns them into `data:` events or gathers them into one JSON reply.
#include "model_settings.h"
#include "proxy_request.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvel {
class AbortHandle;
}

namespace localcloud::proxy {

using korvel::AbortHandle;

class ModelAdapter {
 public:
  using TextSink = std::function<void(const QString&)>;
  virtual ~ModelAdapter() = default;

  // Streams the answer to onText. Ends with nothing on success or with a message for the user.
  // An abort (the client went away) stops the upstream call at its next wait. The adapter must
  // outlive the task; the request is copied in.
  virtual QCoro::Task<std::optional<QString>> generate(ProxyRequest request, TextSink onText,
                                                      std::shared_ptr<AbortHandle> abort) = 0;
};

// The adapter the settings name. network is used from the calling thread only.
std::unique_ptr<ModelAdapter> makeModelAdapter(const ModelSettings& settings, QNetworkAccessManager* network);

inline constexpr const char* kAbortedMessage = "The request was cancelled.";

}  // namespace localcloud::proxy
