/*
 * Answers AI requests over HTTP and from other services in the process. handlePost() checks the
 * token, the settings and the body in that order, then starts answer(), which streams or collects
 * what the adapter produces; complete() goes to the adapter directly. Both copy adapter_ before
 * waiting, so setSettings() can replace it meanwhile. The object must be owned by a shared_ptr,
 * because both also hold a reference to it while they run.
 */
#include "proxy_service.h"

#include "base/logging.h"
#include "base/abort_handle.h"
#include "server/http_server.h"
#include "server/token_verifier.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace localcloud::proxy {
namespace {
// The local services share one log target; messages carry their own area tag.
std::shared_ptr<spdlog::logger> serviceLog() { return korvel::logging::get("korvel_lib::localcloud"); }
}  // namespace

namespace {

QJsonObject errorBody(const QString& message) { return QJsonObject{{"error", message}}; }

}  // namespace

// Compact JSON escapes line breaks inside strings, so the object stays on one data line and the
// blank line ends the event.
QByteArray proxyEvent(const QJsonObject& object) {
  return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// settings_ starts as a failure only until setSettings() runs in the body, by which time network_
// exists for the adapter to use.
ProxyService::ProxyService(Authenticate authenticate, Result<ModelSettings> settings)
    : authenticate_(std::move(authenticate)), settings_(fail(QString())), network_(new QNetworkAccessManager(this)) {
  setSettings(std::move(settings));
}

// Keeps the pair in step: with invalid settings adapter_ is empty, so settings_ must be checked
// before adapter_ is used.
void ProxyService::setSettings(Result<ModelSettings> settings) {
  settings_ = std::move(settings);
  if (settings_) {
    adapter_ = makeModelAdapter(*settings_, network_);
    serviceLog()->info("[proxy] answering with the {}", settings_->describe().toStdString());
  } else {
    adapter_.reset();
    serviceLog()->error("[proxy] AI model settings are invalid: {}", settings_.error().toStdString());
  }
}

ProxyService::~ProxyService() = default;

bool ProxyService::hasModel() const { return settings_ && settings_->provider != ModelProvider::Offline; }

void ProxyService::handleHead(const HttpRequest&, std::shared_ptr<HttpResponder> responder) {
  // The prewarm only opens a pooled connection; it carries no token and gets no body.
  responder->respond(204, {}, {});
}

void ProxyService::handlePost(const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
  if (auto identity = authenticate_(request); !identity) {
    responder->respondJson(401, errorBody("Not authenticated: " + identity.error()));
    return;
  }
  if (!settings_) {
    responder->respondJson(503, errorBody("The AI model settings of the local services are invalid: " + settings_.error()));
    return;
  }
  auto parsed = parseProxyRequest(request.body);
  if (!parsed) {
    responder->respondJson(400, errorBody(parsed.error()));
    return;
  }
  // The task is not awaited: answer() holds the responder and the service itself until it is done.
  answer(std::move(*parsed), std::move(responder));
}

QCoro::Task<void> ProxyService::answer(ProxyRequest request, std::shared_ptr<HttpResponder> responder) {
  auto self = shared_from_this();  // outlive the server while this answer runs
  auto abort = std::make_shared<korvel::AbortHandle>();
  QObject::connect(responder.get(), &HttpResponder::clientGone, abort.get(), &korvel::AbortHandle::abort);
  const std::shared_ptr<ModelAdapter> adapter = adapter_;  // a switch meanwhile leaves this answer alone
  // Read now, because the request is moved into the adapter below.
  const bool streaming = isStreamingOp(request.op);
  const QString op = proxyOpName(request.op);
  QElapsedTimer elapsed;
  elapsed.start();

  QString whole;
  int fragments = 0;
  // The 200 goes out before the model is asked, so a later failure can only be told as an event in
  // the stream.
  if (streaming) responder->beginStream(200, "text/event-stream", {{"Cache-Control", "no-cache"}});
  auto onText = [&](const QString& text) {
    whole += text;
    ++fragments;
    // A chunk that cannot be written signals the abort handle, which the adapter was given for
    // this call.
    if (streaming && !responder->writeChunk(proxyEvent(QJsonObject{{"t", text}})) && !abort->isAborted()) {
      abort->abort();
    }
  };
  const std::optional<QString> error = co_await adapter->generate(std::move(request), onText, abort);

  serviceLog()->info("[proxy] op={} fragments={} chars={} ok={} total={}ms", op.toStdString(), fragments, whole.size(),
               !error.has_value(), elapsed.elapsed());
  if (abort->isAborted()) {
    if (streaming) responder->endStream();
    co_return;  // the client is gone; nobody reads the rest
  }
  if (streaming) {
    if (error) responder->writeChunk(proxyEvent(errorBody(*error)));
    responder->writeChunk(kDoneEvent);
    responder->endStream();
  } else if (error) {
    // Text received before the failure is dropped.
    responder->respondJson(502, errorBody(*error));
  } else {
    responder->respondJson(200, QJsonObject{{"text", whole}});
  }
}

QCoro::Task<Result<QString>> ProxyService::complete(QString systemInstruction, QString prompt) {
  auto self = shared_from_this();
  if (!settings_) co_return korvel::fail(settings_.error());
  const std::shared_ptr<ModelAdapter> adapter = adapter_;
  ProxyRequest request;
  request.op = ProxyOp::Summary;
  request.systemInstruction = systemInstruction;
  request.turns.push_back(ProxyTurn{"user", {ProxyPart{prompt, {}, {}}}});
  QString whole;
  // No abort handle: nothing here can cancel the call, so adapters must accept null.
  auto error = co_await adapter->generate(std::move(request), [&whole](const QString& text) { whole += text; }, nullptr);
  if (error) co_return korvel::fail(*error);
  co_return whole;
}

}  // namespace localcloud::proxy
