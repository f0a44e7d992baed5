#include "proxy_mount.h"

#include "proxy_service.h"
#include "server/local_cloud.h"
#include "server/paths.h"

#include <QProcessEnvironment>

namespace localcloud::proxy {

void mount(LocalCloud& cloud) {
  LocalCloud* owner = &cloud;  // the routes and the service live no longer than the cloud
  auto service = std::make_shared<ProxyService>([owner](const HttpRequest& request) { return owner->authenticate(request); },
                                                ModelSettings::fromEnvironment(QProcessEnvironment::systemEnvironment()));
  ProxyService* raw = service.get();
  cloud.server().addRoute("POST", paths::kProxy,
                          [raw](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
                            raw->handlePost(request, std::move(responder));
                          });
  cloud.server().addRoute("HEAD", paths::kProxy,
                          [raw](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
                            raw->handleHead(request, std::move(responder));
                          });
  if (raw->hasModel()) {
    std::weak_ptr<ProxyService> weak = service;
    cloud.setTextCompletion([weak](QString systemInstruction, QString prompt) -> QCoro::Task<Result<QString>> {
      auto strong = weak.lock();
      if (!strong) co_return korvel::fail("The AI proxy has stopped.");
      co_return co_await strong->complete(std::move(systemInstruction), std::move(prompt));
    });
  }
  cloud.keep(service);
}

}  // namespace localcloud::proxy
