/*
 * Wires one ProxyService into the local services and keeps its model settings current. A POST
 * first runs follow(), which compares the generation of the model choice with the last one seen,
 * and only then reaches the service. The cloud also gets a text completion and a check for a
 * model, unless it already has one.
 */
#include "proxy_mount.h"

#include "proxy_service.h"
#include "server/local_cloud.h"
#include "server/paths.h"

#include <QProcessEnvironment>

namespace localcloud::proxy {

void mount(LocalCloud& cloud) {
  LocalCloud* owner = &cloud;  // the routes and the service live no longer than the cloud
  const std::shared_ptr<ModelOverrides> models = cloud.models();
  auto settingsInForce = [models] {
    return ModelSettings::fromEnvironment(
        models->effective(ModelOverrides::Group::Ai, QProcessEnvironment::systemEnvironment()));
  };
  // Shared by the copies of follow in the POST route and the model check, so a change noticed by
  // one is not applied again by the other. With 3 stored and 4 reported, the settings are rebuilt
  // once and 4 is stored.
  auto seen = std::make_shared<quint64>(models->generation());
  auto service = std::make_shared<ProxyService>([owner](const HttpRequest& request) { return owner->authenticate(request); },
                                                settingsInForce());
  ProxyService* raw = service.get();
  // A changed choice takes effect with the next request that arrives.
  auto follow = [raw, models, seen, settingsInForce] {
    if (const quint64 now = models->generation(); now != *seen) {
      *seen = now;
      raw->setSettings(settingsInForce());
    }
  };
  cloud.server().addRoute("POST", paths::kProxy,
                          [raw, follow](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
                            follow();
                            raw->handlePost(request, std::move(responder));
                          });
  cloud.server().addRoute("HEAD", paths::kProxy,
                          [raw](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
                            raw->handleHead(request, std::move(responder));
                          });
  // Weak, so these callbacks do not prolong the service's life; once it is gone they report
  // failure or no model.
  std::weak_ptr<ProxyService> weak = service;
  // One installed before the services started (tests) is kept.
  if (!cloud.textCompletion()) cloud.setTextCompletion(
      [weak](QString systemInstruction, QString prompt) -> QCoro::Task<Result<QString>> {
        auto strong = weak.lock();
        if (!strong) co_return korvel::fail("The AI proxy has stopped.");
        co_return co_await strong->complete(std::move(systemInstruction), std::move(prompt));
      },
      [weak, follow] {
        auto strong = weak.lock();
        if (!strong) return false;
        follow();
        return strong->hasModel();
      });
  cloud.keep(service);
}

}  // namespace localcloud::proxy
