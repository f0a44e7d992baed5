#pragma once
// The AI proxy endpoint: verifies the bearer token, reads the body, asks the configured model
// and answers each op in its mode: a `data:` event stream ({"t"}, {"error"}, [DONE]) for chat,
// image and research, one {"text"} object for summary and suggestions. HEAD is the prewarm.
#include "model_adapter.h"
#include "model_settings.h"
#include "server/token_verifier.h"

#include <QObject>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace localcloud {
struct HttpRequest;
class HttpResponder;
}  // namespace localcloud

namespace localcloud::proxy {

class ProxyService : public QObject, public std::enable_shared_from_this<ProxyService> {
  Q_OBJECT
 public:
  // Checks the bearer token of a request (signature, expiry, the account still exists).
  using Authenticate = std::function<Result<Identity>(const HttpRequest&)>;

  // Invalid settings are not fatal: every request then fails with their message.
  ProxyService(Authenticate authenticate, Result<ModelSettings> settings);
  ~ProxyService() override;

  void handlePost(const HttpRequest& request, std::shared_ptr<HttpResponder> responder);
  void handleHead(const HttpRequest& request, std::shared_ptr<HttpResponder> responder);

  // A whole answer from the configured model, for services that need one (meeting notes).
  QCoro::Task<Result<QString>> complete(QString systemInstruction, QString prompt);

  bool hasModel() const;

  // Switches the model for the requests that start from now on; answers under way finish on
  // the model they started with.
  void setSettings(Result<ModelSettings> settings);

 private:
  QCoro::Task<void> answer(ProxyRequest request, std::shared_ptr<HttpResponder> responder);

  Authenticate authenticate_;
  Result<ModelSettings> settings_;
  QNetworkAccessManager* network_;
  std::shared_ptr<ModelAdapter> adapter_;
};

// The bytes of one event: "data: " + compact JSON or [DONE], then a blank line.
QByteArray proxyEvent(const QJsonObject& object);
inline constexpr char kDoneEvent[] = "data: [DONE]\n\n";

}  // namespace localcloud::proxy
