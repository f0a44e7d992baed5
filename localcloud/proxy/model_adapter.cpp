/*
 * Maps the configured provider to a newly allocated adapter, which the caller owns.
 */
#include "model_adapter.h"

#include "gemini_adapter.h"
#include "offline_responder.h"
#include "openai_adapter.h"

namespace localcloud::proxy {

std::unique_ptr<ModelAdapter> makeModelAdapter(const ModelSettings& settings, QNetworkAccessManager* network) {
  switch (settings.provider) {
    case ModelProvider::OpenAiCompatible:
      return std::make_unique<OpenAiAdapter>(settings, network);
    case ModelProvider::Gemini:
      return std::make_unique<GeminiAdapter>(settings, network);
    // Leaving the switch here means a value outside the enum also ends up with the offline
    // responder.
    case ModelProvider::Offline:
      break;
  }
  return std::make_unique<OfflineResponder>();
}

}  // namespace localcloud::proxy
