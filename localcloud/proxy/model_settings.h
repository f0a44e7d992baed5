#pragma once
// Which model answers the proxy. With nothing configured the built-in offline responder
// answers, so no request leaves the machine unless the user names a model server.
#include "base/result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace localcloud::proxy {

using korvel::fail;
using korvel::Result;

enum class ModelProvider { Offline, OpenAiCompatible, Gemini };

struct ModelSettings {
  ModelProvider provider = ModelProvider::Offline;
  QUrl baseUrl;    // OpenAI-compatible: the ".../v1" root; Gemini: the API host root
  QString model;
  QString apiKey;  // a secret: never logged, never echoed in errors
  int requestTimeoutMs = 120000;  // longest silence from the model server (loading a model is slow)

  // KORVEL_AI_PROVIDER (offline | openai | gemini), KORVEL_AI_BASE_URL, KORVEL_AI_MODEL,
  // KORVEL_AI_API_KEY. Without KORVEL_AI_PROVIDER a base URL plus model means "openai".
  static Result<ModelSettings> fromEnvironment(const QProcessEnvironment& env);

  // For logs: provider, model and host, never the key.
  QString describe() const;
};

inline constexpr const char* kGeminiDefaultBaseUrl = "https://generativelanguage.googleapis.com";
inline constexpr const char* kGeminiDefaultModel = "gemini-2.5-flash";

}  // namespace localcloud::proxy
