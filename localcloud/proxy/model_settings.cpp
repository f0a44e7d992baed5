/*
 * Reads the model choice from environment variables, checks it per provider and renders it for
 * logs. Values are trimmed first, so one made only of spaces counts as unset.
 */
#include "model_settings.h"

namespace localcloud::proxy {

Result<ModelSettings> ModelSettings::fromEnvironment(const QProcessEnvironment& env) {
  ModelSettings settings;
  const QString provider = env.value("KORVEL_AI_PROVIDER").trimmed().toLower();
  settings.baseUrl = QUrl(env.value("KORVEL_AI_BASE_URL").trimmed());
  settings.model = env.value("KORVEL_AI_MODEL").trimmed();
  settings.apiKey = env.value("KORVEL_AI_API_KEY").trimmed();

  // Without a provider name, both base URL and model are needed to leave offline mode; a base URL
  // alone still selects the offline responder.
  if (provider == "offline" || (provider.isEmpty() && (settings.baseUrl.isEmpty() || settings.model.isEmpty()))) {
    settings.provider = ModelProvider::Offline;
    return settings;
  }
  if (provider.isEmpty() || provider == "openai") {
    settings.provider = ModelProvider::OpenAiCompatible;
    // The scheme is tested separately because "myhost/v1" parses as a valid relative URL. An empty
    // key is accepted here, unlike for Gemini.
    if (!settings.baseUrl.isValid() || settings.baseUrl.scheme().isEmpty() || settings.model.isEmpty()) {
      return fail("KORVEL_AI_PROVIDER=openai needs KORVEL_AI_BASE_URL (for example http://127.0.0.1:11434/v1) "
                  "and KORVEL_AI_MODEL.");
    }
    return settings;
  }
  if (provider == "gemini") {
    settings.provider = ModelProvider::Gemini;
    if (settings.apiKey.isEmpty()) return fail("KORVEL_AI_PROVIDER=gemini needs KORVEL_AI_API_KEY.");
    if (settings.baseUrl.isEmpty()) settings.baseUrl = QUrl(kGeminiDefaultBaseUrl);
    if (settings.model.isEmpty()) settings.model = kGeminiDefaultModel;
    return settings;
  }
  return fail("KORVEL_AI_PROVIDER must be offline, openai or gemini.");
}

QString ModelSettings::describe() const {
  switch (provider) {
    case ModelProvider::Offline:
      return "offline responder";
    case ModelProvider::OpenAiCompatible:
      // RemoveUserInfo drops a "user:password@" part, which would otherwise end up in the log.
      return QStringLiteral("OpenAI-compatible model %1 at %2").arg(model, baseUrl.adjusted(QUrl::RemoveUserInfo).toString());
    case ModelProvider::Gemini:
      return QStringLiteral("Gemini model %1 at %2").arg(model, baseUrl.adjusted(QUrl::RemoveUserInfo).toString());
  }
  return {};
}

}  // namespace localcloud::proxy
