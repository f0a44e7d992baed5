#pragma once
// Google's Generative Language API (streamGenerateContent over SSE) with the user's own key.
#include "model_adapter.h"

#include <QJsonObject>

namespace localcloud::proxy {

class GeminiAdapter : public ModelAdapter {
 public:
  GeminiAdapter(ModelSettings settings, QNetworkAccessManager* network);
  QCoro::Task<std::optional<QString>> generate(ProxyRequest request, TextSink onText,
                                              std::shared_ptr<AbortHandle> abort) override;

 private:
  ModelSettings settings_;
  QNetworkAccessManager* network_;
};

// The request contents already follow Gemini's shape; research asks for Google Search grounding.
QJsonObject geminiBody(const ProxyRequest& request);

}  // namespace localcloud::proxy
