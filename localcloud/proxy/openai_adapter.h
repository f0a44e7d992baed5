#pragma once
// OpenAI-compatible chat completions with streaming (Ollama, llama.cpp server, vLLM).
#include "model_adapter.h"

#include <QJsonObject>

namespace localcloud::proxy {

class OpenAiAdapter : public ModelAdapter {
 public:
  OpenAiAdapter(ModelSettings settings, QNetworkAccessManager* network);
  QCoro::Task<std::optional<QString>> generate(ProxyRequest request, TextSink onText,
                                              std::shared_ptr<AbortHandle> abort) override;

 private:
  ModelSettings settings_;
  QNetworkAccessManager* network_;
};

// The chat-completions body: the system instruction first, "model" turns as "assistant",
// images as data URLs in content arrays (plain string content when a turn has no image).
QJsonObject openAiChatBody(const ProxyRequest& request, const QString& model);

// {base}/chat/completions, whether or not the base ends with a slash.
QUrl openAiChatUrl(const QUrl& base);

}  // namespace localcloud::proxy
