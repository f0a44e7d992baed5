/*
 * Tries a model provider's settings with real requests and reports what came back. The connection
 * check streams a short text prompt and, only if that works, an image prompt; both go through the
 * same probe, which stops at the first text and records how long it took. The probe reads each
 * streamed event in the provider's own shape and sorts failures into transport, HTTP status,
 * reported error and wrong format. The model listing is a separate single GET that uses the same
 * address, key and timeout helpers. The offline provider is answered without any network use.
 */
#include "connection_check.h"

#include "gemini_adapter.h"
#include "openai_adapter.h"
#include "sse_buffer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <algorithm>
#include <memory>

namespace localcloud::proxy {
namespace {

bool isGemini(const ModelSettings& settings) { return settings.provider == ModelProvider::Gemini; }

QUrl underBase(const QUrl& base, const QString& rest) {
  QUrl url = base;
  QString path = url.path();
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + rest);
  return url;
}

QNetworkRequest withKey(QNetworkRequest request, const ModelSettings& settings) {
  // With no key set, no header is sent at all, so a server that needs none sees no empty
  // credential.
  if (settings.apiKey.isEmpty()) return request;
  // Gemini takes the key in a header of its own; it never goes into the address.
  if (isGemini(settings)) request.setRawHeader("x-goog-api-key", settings.apiKey.toUtf8());
  else request.setRawHeader("Authorization", "Bearer " + settings.apiKey.toUtf8());
  return request;
}

// What one streamed request gave: the outcome, the answering model and the first token's time.
struct StreamProbe {
  // Stays as constructed when the probe succeeds; only the failure branches set it.
  UpstreamOutcome outcome;
  QString model;
  // Milliseconds from just before the request was posted, or -1 while no text has arrived.
  qint64 firstTokenMs = -1;
};

// The model name and whether a streamed event carries text, for either provider's shape.
// Nothing when the event is not of the provider's shape at all.
struct EventRead {
  // Tells a valid event without text from data that is not the provider's at all; streamProbe
  // ignores unshaped events.
  bool shaped = false;
  bool hasText = false;
  QString model;
  QString error;
};

EventRead readEvent(const QByteArray& data, bool gemini) {
  EventRead read;
  // The end marker of an OpenAI-style stream. It is not JSON, so it has to be caught before
  // parsing, and it does not count as a Gemini event.
  if (data.trimmed() == "[DONE]") {
    read.shaped = !gemini;
    return read;
  }
  // Data that is not a JSON object becomes an empty object here, finds none of the keys below and
  // is returned as unshaped.
  const QJsonObject event = QJsonDocument::fromJson(data).object();
  if (event.contains("error")) {
    const QJsonValue error = event.value("error");
    // Accepts both {"error": {"message": "..."}} and {"error": "..."}.
    read.error = error.isObject() ? error.toObject().value("message").toString() : error.toString();
    read.shaped = true;
    return read;
  }
  if (gemini) {
    // A reply with only promptFeedback has no candidates but still comes from Gemini, so it counts
    // as shaped.
    read.shaped = event.contains("candidates") || event.contains("promptFeedback");
    for (const auto& candidate : event.value("candidates").toArray())
      for (const auto& part : candidate.toObject().value("content").toObject().value("parts").toArray())
        read.hasText = read.hasText || !part.toObject().value("text").toString().isEmpty();
    read.model = event.value("modelVersion").toString();
    return read;
  }
  // An event whose delta has empty content, such as one that only announces the role, is shaped
  // but does not count as the first token.
  read.shaped = event.value("choices").isArray();
  for (const auto& choice : event.value("choices").toArray())
    read.hasText = read.hasText || !choice.toObject().value("delta").toObject().value("content").toString().isEmpty();
  read.model = event.value("model").toString();
  return read;
}

// settings is held by reference across the wait, so the caller must keep it alive until the task
// ends; checkConnection does so with its own copy. The request is taken by value.
QCoro::Task<StreamProbe> streamProbe(const ModelSettings& settings, QNetworkAccessManager* network, ProxyRequest request,
                                     int timeoutMs) {
  const bool gemini = isGemini(settings);
  QUrl url;
  QJsonObject body;
  if (gemini) {
    url = underBase(settings.baseUrl, "v1beta/models/" + settings.model + ":streamGenerateContent");
    // Asks Gemini for server-sent events, the format the event buffer reads for both providers.
    url.setQuery("alt=sse");
    body = geminiBody(request);
  } else {
    url = openAiChatUrl(settings.baseUrl);
    body = openAiChatBody(request, settings.model);
  }
  QNetworkRequest httpRequest = withKey(QNetworkRequest(url), settings);
  httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  httpRequest.setRawHeader("Accept", "text/event-stream");

  QElapsedTimer clock;
  // Started before the post, so the measured time includes connecting and sending.
  clock.start();
  OwnedReply reply(network->post(httpRequest, QJsonDocument(body).toJson(QJsonDocument::Compact)));
  QNetworkReply* raw = reply.get();
  bool enough = false;  // the first token arrived: the rest is not needed
  StreamProbe probe;
  // The configured name stands until an event names the model that really answered.
  probe.model = settings.model;
  SseBuffer events;
  bool shaped = false;
  QByteArray head;  // the start of a 2xx body, to show when it is of another shape
  QString streamError;
  // Shared by the readyRead handler and the final read. Keeps the first error but the latest model
  // name, and sets the time only at the first event with text.
  auto take = [&](const QByteArrayList& datas) {
    for (const QByteArray& data : datas) {
      const EventRead read = readEvent(data, gemini);
      if (!read.shaped) continue;
      shaped = true;
      if (!read.error.isEmpty() && streamError.isEmpty()) streamError = read.error;
      if (!read.model.isEmpty()) probe.model = read.model;
      if (read.hasText && probe.firstTokenMs < 0) {
        probe.firstTokenMs = clock.elapsed();
        enough = true;
      }
    }
  };
  // Declared after everything its handler touches, so the handler is cut off before those go.
  QObject reading;
  QObject::connect(raw, &QNetworkReply::readyRead, &reading, [&] {
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Returning without reading leaves the bytes in the reply, so the status check after the wait
    // can still read the whole error body.
    if (status < 200 || status > 299 || enough) return;  // an error body is read whole at the end
    const QByteArray bytes = raw->readAll();
    // Keeps at most the first 200 bytes of the body, however it is cut into chunks.
    if (head.size() < 200) head += bytes.left(200 - head.size());
    take(events.feed(bytes));
    // Ends the reply early, so the wait below is over without the rest of the answer.
    if (enough) raw->abort();
  });
  auto finishing = finishWithin(raw, timeoutMs);
  const bool timedOut = co_await finishing;

  const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Must come before the error checks: the abort above leaves the reply with an error, though the
  // probe has succeeded.
  if (enough) co_return probe;
  // Without a response header the attribute is missing and reads as 0, so no HTTP answer arrived
  // at all.
  if (status == 0) {
    probe.outcome = transportFailure(*raw, timedOut, timeoutMs);
    co_return probe;
  }
  if (status < 200 || status > 299) {
    probe.outcome = statusFailure(status, raw->readAll(), settings.model, url, !settings.apiKey.isEmpty());
    co_return probe;
  }
  // The status was 2xx, but the body broke off or ran out of time before any text came.
  if (raw->error() != QNetworkReply::NoError) {
    probe.outcome = transportFailure(*raw, timedOut, timeoutMs);
    co_return probe;
  }
  // Reads what is still in the reply after the last readyRead, then lets the event buffer finish.
  // A short answer may be seen only here, so head is filled here as well.
  const QByteArray rest = raw->readAll();
  if (head.size() < 200) head += rest.left(200 - head.size());
  take(events.feed(rest));
  take(events.finish());
  // A reported error comes first because it says more than the missing text does. Next comes a
  // body with no recognisable event, which includes an empty one.
  if (!streamError.isEmpty()) {
    probe.outcome = {UpstreamFailure::ServerError, "The model reported an error: " + streamError.left(300)};
  } else if (!shaped) {
    const QString type = raw->header(QNetworkRequest::ContentTypeHeader).toString();
    probe.outcome = {UpstreamFailure::NotCompatible,
                     QStringLiteral("The reply is not %1 stream (Content-Type: %2): %3")
                         .arg(gemini ? "a Gemini" : "an OpenAI-compatible", type.isEmpty() ? "none" : type,
                              QString::fromUtf8(head).simplified().left(120))};
  } else if (probe.firstTokenMs < 0) {
    // The time of the whole answer stands in, so a successful probe never reports -1.
    probe.firstTokenMs = clock.elapsed();  // answered in shape, though with no text
  }
  co_return probe;
}

ProxyRequest textRequest() {
  ProxyRequest request;
  request.op = ProxyOp::Chat;
  request.turns.push_back(ProxyTurn{"user", {ProxyPart{"Reply with the single word OK.", {}, {}}}});
  return request;
}

// Sends the picture as base64 text with its MIME type, beside a question that needs a look at it.
ProxyRequest imageRequest() {
  ProxyRequest request;
  request.op = ProxyOp::Image;
  request.turns.push_back(ProxyTurn{"user",
                                    {ProxyPart{"What colour is this image? One word.", {}, {}},
                                     ProxyPart{{}, QByteArray(kProbePngBase64), "image/png"}}});
  return request;
}

}  // namespace

// Takes settings by value so they live in the coroutine as long as both probes need them. Each
// probe has its own timeoutMs, so the check may take about twice that.
QCoro::Task<ConnectionCheck> checkConnection(ModelSettings settings, QNetworkAccessManager* network, int timeoutMs) {
  ConnectionCheck check;
  if (settings.provider == ModelProvider::Offline) {
    check.model = "offline";
    check.firstTokenMs = 0;
    check.imagesAccepted = false;
    check.imageMessage = "The built-in responder does not look at images.";
    co_return check;
  }
  auto probingText = streamProbe(settings, network, textRequest(), timeoutMs);
  const StreamProbe text = co_await probingText;
  check.outcome = text.outcome;
  check.model = text.model;
  check.firstTokenMs = text.firstTokenMs;
  // After a failed text request the image is not tried, and its fields stay as constructed.
  if (!check.ok()) co_return check;

  auto probingImage = streamProbe(settings, network, imageRequest(), timeoutMs);
  const StreamProbe image = co_await probingImage;
  // The overall outcome remains that of the text probe, so a refused image does not make the
  // connection fail. The failures listed here count as the model not taking images; any other
  // leaves imagesAccepted undecided and passes on only the message.
  switch (image.outcome.failure) {
    case UpstreamFailure::None:
      check.imagesAccepted = true;
      break;
    case UpstreamFailure::ServerError:
    case UpstreamFailure::NotCompatible:
    case UpstreamFailure::ModelUnknown:
    case UpstreamFailure::NotFound:
      check.imagesAccepted = false;
      check.imageMessage = image.outcome.message;
      break;
    default:
      check.imageMessage = image.outcome.message;  // unknown: the image request itself failed
      break;
  }
  co_return check;
}

// An empty list with an untouched outcome is the answer for the offline provider.
QCoro::Task<ModelList> listModels(ModelSettings settings, QNetworkAccessManager* network, int timeoutMs) {
  ModelList list;
  if (settings.provider == ModelProvider::Offline) co_return list;
  const bool gemini = isGemini(settings);
  const QUrl url = underBase(settings.baseUrl, gemini ? "v1beta/models" : "models");
  QNetworkRequest request = withKey(QNetworkRequest(url), settings);
  request.setRawHeader("Accept", "application/json");
  OwnedReply reply(network->get(request));
  QNetworkReply* raw = reply.get();
  auto finishing = finishWithin(raw, timeoutMs);
  const bool timedOut = co_await finishing;

  const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = raw->readAll();
  // Qt also sets an error for statuses such as 404, so the error counts as a transport failure
  // only with a 2xx status, when the body broke off. Other statuses go on to statusFailure, which
  // is given the server's body.
  if (status == 0 || (raw->error() != QNetworkReply::NoError && status >= 200 && status <= 299)) {
    list.outcome = transportFailure(*raw, timedOut, timeoutMs);
    co_return list;
  }
  if (status < 200 || status > 299) {
    list.outcome = statusFailure(status, body, settings.model, url, !settings.apiKey.isEmpty());
    co_return list;
  }
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  const QJsonValue entries = object.value(gemini ? "models" : "data");
  // Invalid JSON ends here too: it parses to an empty object, in which the key is missing and so
  // is not an array.
  if (!entries.isArray()) {
    // User info is cut from the address before it is shown, so a password written into the base
    // URL does not reach the message.
    list.outcome = {UpstreamFailure::NotCompatible,
                    QStringLiteral("The model list at %1 is not %2 list.")
                        .arg(url.adjusted(QUrl::RemoveUserInfo).toString(), gemini ? "a Gemini" : "an OpenAI-compatible")};
    co_return list;
  }
  for (const auto& entry : entries.toArray()) {
    const QJsonObject model = entry.toObject();
    QString name = model.value(gemini ? "name" : "id").toString();
    if (gemini) {
      const QJsonArray methods = model.value("supportedGenerationMethods").toArray();
      // A model that lists no methods is kept; it is skipped only when it lists some and
      // generateContent is not among them.
      if (!methods.isEmpty() && !methods.contains(QJsonValue("generateContent"))) continue;  // embedding models and the like
      // "models/abc" becomes "abc", because streamProbe puts "models/" in front of the name
      // itself.
      if (name.startsWith("models/")) name = name.mid(7);
    }
    // Entries without a name, or that are not objects, give an empty string and are left out.
    if (!name.isEmpty()) list.models.append(name);
  }
  list.models.sort();
  list.models.removeDuplicates();
  co_return list;
}

}  // namespace localcloud::proxy
