/*
 * Turns one proxy request into a streamed Gemini call. geminiBody shapes the JSON, and generate
 * adds the address and key, then hands both to streamFromModelServer together with an event
 * handler. Text goes to onText as each event arrives, so fragments already delivered stay
 * delivered when a later event ends the call with an error message.
 */
#include "gemini_adapter.h"

#include "model_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace localcloud::proxy {

GeminiAdapter::GeminiAdapter(ModelSettings settings, QNetworkAccessManager* network)
    : settings_(std::move(settings)), network_(network) {}

QJsonObject geminiBody(const ProxyRequest& request) {
  QJsonArray contents;
  for (const auto& turn : request.turns) {
    QJsonArray parts;
    for (const auto& part : turn.parts) {
      if (part.isImage()) {
        parts.append(QJsonObject{{"inlineData", QJsonObject{{"data", QString::fromLatin1(part.imageBase64)},
                                                           {"mimeType", part.imageMimeType}}}});
      } else {
        parts.append(QJsonObject{{"text", part.text}});
      }
    }
    contents.append(QJsonObject{{"parts", parts}, {"role", turn.role}});
  }
  QJsonObject body{{"contents", contents}};
  if (!request.systemInstruction.isEmpty()) {
    body.insert("systemInstruction", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", request.systemInstruction}}}}});
  }
  if (request.op == ProxyOp::Research) body.insert("tools", QJsonArray{QJsonObject{{"google_search", QJsonObject{}}}});
  return body;
}

QCoro::Task<std::optional<QString>> GeminiAdapter::generate(ProxyRequest request, TextSink onText,
                                                           std::shared_ptr<AbortHandle> abort) {
  QUrl url = settings_.baseUrl;
  QString path = url.path();
  // The slash is added only when missing: an empty base path gives "/v1beta/models/...", and "/gw"
  // gives "/gw/v1beta/models/...".
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + "v1beta/models/" + settings_.model + ":streamGenerateContent");
  url.setQuery("alt=sse");
  QNetworkRequest httpRequest(url);
  // The key travels in a header, never in the address, so it cannot leak into logs of URLs.
  httpRequest.setRawHeader("x-goog-api-key", settings_.apiKey.toUtf8());
  const QByteArray body = QJsonDocument(geminiBody(request)).toJson(QJsonDocument::Compact);

  // Capturing onText by reference works because it lives in this coroutine's frame, which stays
  // alive until the co_await below has finished.
  auto onEvent = [&onText](const QByteArray& data) -> std::optional<QString> {
    const QJsonObject event = QJsonDocument::fromJson(data).object();
    // An error can arrive as an event after a 200 status, so the status check in
    // streamFromModelServer does not cover it.
    if (event.contains("error")) return "The AI model reported an error: " + errorTextOf(data);
    const QString blocked = event.value("promptFeedback").toObject().value("blockReason").toString();
    if (!blocked.isEmpty()) return "The AI model declined this request (" + blocked + ").";
    for (const auto& candidate : event.value("candidates").toArray()) {
      for (const auto& part : candidate.toObject().value("content").toObject().value("parts").toArray()) {
        // A missing key yields an empty value at each step, so events without text pass through
        // without calling onText.
        const QString text = part.toObject().value("text").toString();
        if (!text.isEmpty()) onText(text);
      }
    }
    return std::nullopt;
  };
  co_return co_await streamFromModelServer(network_, httpRequest, body, onEvent, abort, settings_.requestTimeoutMs);
}

}  // namespace localcloud::proxy
