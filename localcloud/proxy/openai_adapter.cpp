/*
 * Turns a ProxyRequest into a streaming chat-completions call and passes the reply on piece by
 * piece. generate() builds the URL and the JSON body with the two free functions, then hands both
 * to streamFromModelServer() with a callback that unpacks the data of an event. Text leaves
 * through onText, while a failure comes back as the returned string.
 */
#include "openai_adapter.h"

#include "model_stream.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace localcloud::proxy {

OpenAiAdapter::OpenAiAdapter(ModelSettings settings, QNetworkAccessManager* network)
    : settings_(std::move(settings)), network_(network) {}

// A base path of "/v1" gains the slash first and becomes "/v1/chat/completions"; "/v1/" gives the
// same. Only the path changes, so a query in the base stays.
QUrl openAiChatUrl(const QUrl& base) {
  QUrl url = base;
  QString path = url.path();
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + "chat/completions");
  return url;
}

QJsonObject openAiChatBody(const ProxyRequest& request, const QString& model) {
  QJsonArray messages;
  if (!request.systemInstruction.isEmpty()) {
    messages.append(QJsonObject{{"role", "system"}, {"content", request.systemInstruction}});
  }
  for (const auto& turn : request.turns) {
    const QString role = turn.role == "model" ? "assistant" : "user";
    bool hasImage = false;
    for (const auto& part : turn.parts) hasImage = hasImage || part.isImage();
    if (!hasImage) {
      messages.append(QJsonObject{{"role", role}, {"content", turn.joinedText()}});
      continue;
    }
    QJsonArray content;
    for (const auto& part : turn.parts) {
      if (part.isImage()) {
        const QString url = "data:" + part.imageMimeType + ";base64," + QString::fromLatin1(part.imageBase64);
        content.append(QJsonObject{{"type", "image_url"}, {"image_url", QJsonObject{{"url", url}}}});
      } else {
        content.append(QJsonObject{{"type", "text"}, {"text", part.text}});
      }
    }
    messages.append(QJsonObject{{"role", role}, {"content", content}});
  }
  return QJsonObject{{"messages", messages}, {"model", model}, {"stream", true}};
}

QCoro::Task<std::optional<QString>> OpenAiAdapter::generate(ProxyRequest request, TextSink onText,
                                                           std::shared_ptr<AbortHandle> abort) {
  QNetworkRequest httpRequest(openAiChatUrl(settings_.baseUrl));
  if (!settings_.apiKey.isEmpty()) httpRequest.setRawHeader("Authorization", "Bearer " + settings_.apiKey.toUtf8());
  const QByteArray body = QJsonDocument(openAiChatBody(request, settings_.model)).toJson(QJsonDocument::Compact);

  // A returned string is an error message; nullopt means this event brought none, which also holds
  // for the closing [DONE], as that is not JSON. Data that does not parse becomes an empty object
  // and is passed over.
  auto onEvent = [&onText](const QByteArray& data) -> std::optional<QString> {
    if (data.trimmed() == "[DONE]") return std::nullopt;
    const QJsonObject event = QJsonDocument::fromJson(data).object();
    if (event.contains("error")) {
      const QString text = errorTextOf(data);
      return "The AI model reported an error: " + (text.isEmpty() ? QString("no details given") : text);
    }
    const QJsonArray choices = event.value("choices").toArray();
    for (const auto& choice : choices) {
      const QString text = choice.toObject().value("delta").toObject().value("content").toString();
      if (!text.isEmpty()) onText(text);
    }
    return std::nullopt;
  };
  // Awaited here so that onText, which onEvent holds by reference, stays alive in this frame until
  // the stream ends.
  co_return co_await streamFromModelServer(network_, httpRequest, body, onEvent, abort, settings_.requestTimeoutMs);
}

}  // namespace localcloud::proxy
