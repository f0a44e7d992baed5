/*
 * Carries a model choice between the settings form, the stored JSON and the environment variables
 * that stand for it. A form's choice passes through normalizedChoice, whose result is fit for
 * toJson and choiceEnvironment; fromJson reads a stored one back and falls back to the built-in
 * provider when it can't use it. No state is kept between calls. The provider list and the
 * variable prefix of each kind come from two small helpers, so that checking, storing and
 * exporting agree on them.
 */
#include "ai/model_settings.h"

#include <QHostAddress>
#include <QUrl>

namespace korvel::ai {
namespace {

const char* kGeminiAddress = "https://generativelanguage.googleapis.com";
const char* kGeminiModel = "gemini-2.5-flash";
const char* kTranscriptionModel = "whisper-1";

// choiceEnvironment builds its names from this prefix and environmentInForce filters by it, so a
// change here moves both together.
QString prefixOf(ModelKind kind) { return kind == ModelKind::Ai ? QStringLiteral("KORVEL_AI_") : QStringLiteral("KORVEL_ASR_"); }

// The order matters: builtIn takes the first entry as the default, which gives "offline" for Ai
// and "builtin" for Asr.
QStringList providersOf(ModelKind kind) {
  return kind == ModelKind::Ai ? QStringList{"offline", "openai", "gemini"} : QStringList{"builtin", "openai"};
}

}  // namespace

QString kindName(ModelKind kind) { return kind == ModelKind::Ai ? QStringLiteral("ai") : QStringLiteral("asr"); }

std::optional<ModelKind> kindNamed(const QString& name) {
  if (name == "ai") return ModelKind::Ai;
  if (name == "asr") return ModelKind::Asr;
  return std::nullopt;
}

QString keyStorageName(KeyStorage storage) {
  switch (storage) {
    case KeyStorage::Keyring: return QStringLiteral("keyring");
    case KeyStorage::Session: return QStringLiteral("session");
    case KeyStorage::None: break;
  }
  return QStringLiteral("none");
}

// Unknown or missing text reads as None, so a damaged stored entry does not claim that a key
// exists.
KeyStorage keyStorageNamed(const QString& name) {
  if (name == "keyring") return KeyStorage::Keyring;
  if (name == "session") return KeyStorage::Session;
  return KeyStorage::None;
}

QString keyringEntry(ModelKind kind) { return kindName(kind) + QStringLiteral("-api-key"); }

QJsonObject ModelChoice::toJson() const {
  // A key kept for this session only is gone after a restart: nothing to remember of it.
  return QJsonObject{{"provider", provider},
                     {"baseUrl", baseUrl},
                     {"model", model},
                     {"keyStorage", keyStorageName(keyStorage == KeyStorage::Session ? KeyStorage::None : keyStorage)}};
}

ModelChoice ModelChoice::builtIn(ModelKind kind) {
  ModelChoice choice;
  choice.provider = providersOf(kind).first();
  return choice;
}

// An unknown or missing provider discards the stored address, model and key storage as well,
// because they mean nothing without it. The other fields are taken as they stand; normalizedChoice
// is the place that checks them.
ModelChoice ModelChoice::fromJson(ModelKind kind, const QJsonObject& json) {
  ModelChoice choice;
  choice.provider = json.value("provider").toString();
  if (!providersOf(kind).contains(choice.provider)) return builtIn(kind);
  choice.baseUrl = json.value("baseUrl").toString();
  choice.model = json.value("model").toString();
  choice.keyStorage = keyStorageNamed(json.value("keyStorage").toString());
  return choice;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

Result<ModelChoice> normalizedChoice(ModelKind kind, ModelChoice choice, bool hasKey, FieldError* error) {
  // The caller may pass a null error when it needs only the message and not the field.
  auto refuse = [error](const QString& field, const QString& message) -> Result<ModelChoice> {
    if (error) *error = FieldError{field, message};
    return fail(message);
  };
  choice.provider = choice.provider.trimmed();
  choice.baseUrl = choice.baseUrl.trimmed();
  choice.model = choice.model.trimmed();
  if (!providersOf(kind).contains(choice.provider)) {
    return refuse("provider", QStringLiteral("Choose one of the offered providers."));
  }
  // A built-in provider needs no server, so anything left in the address, model and key fields is
  // dropped.
  if (choice.isBuiltIn()) return ModelChoice{choice.provider, {}, {}, KeyStorage::None, };
  const bool gemini = choice.provider == "gemini";
  if (gemini && choice.baseUrl.isEmpty()) choice.baseUrl = kGeminiAddress;
  if (choice.baseUrl.isEmpty()) {
    return refuse("baseUrl", QStringLiteral("Enter the server's address, for example http://127.0.0.1:11434/v1."));
  }
  const QUrl url(choice.baseUrl, QUrl::StrictMode);
  // Text without a scheme ends here: in "localhost:11434" the part before the colon is read as the
  // scheme, which is neither http nor https.
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
    return refuse("baseUrl", QStringLiteral("Enter an http:// or https:// address with a host, for example "
                                            "http://127.0.0.1:11434/v1."));
  }
  if (!url.userInfo().isEmpty()) {
    return refuse("baseUrl", QStringLiteral("Leave the user name and password out of the address; put a key in "
                                            "\"API key\"."));
  }
  if (url.hasQuery() || url.hasFragment()) {
    return refuse("baseUrl", QStringLiteral("The address takes no ?query or #fragment: give the API root, for "
                                            "example http://127.0.0.1:11434/v1."));
  }
  if (hasKey && url.scheme() == "http" && !isLoopbackHost(url.host())) {
    return refuse("baseUrl", QStringLiteral("The API key would travel unencrypted to %1: use an https:// address, "
                                            "or a server on this machine.")
                                 .arg(url.host()));
  }
  if (gemini && !hasKey) return refuse("apiKey", QStringLiteral("Google Gemini needs an API key."));
  if (gemini && choice.model.isEmpty()) choice.model = kGeminiModel;
  if (kind == ModelKind::Asr && choice.model.isEmpty()) choice.model = kTranscriptionModel;
  // Only an Ai choice with "openai" can still lack a model here, since Gemini and transcription
  // got their defaults just above.
  if (choice.model.isEmpty()) return refuse("model", QStringLiteral("Choose or type the model's name."));
  return choice;
}

QProcessEnvironment choiceEnvironment(ModelKind kind, const ModelChoice& choice, const QString& key) {
  QProcessEnvironment env;
  const QString prefix = prefixOf(kind);
  env.insert(prefix + "PROVIDER", choice.provider == "builtin" ? QStringLiteral("pocketsphinx") : choice.provider);
  if (choice.isBuiltIn()) return env;
  env.insert(prefix + "BASE_URL", choice.baseUrl);
  env.insert(prefix + "MODEL", choice.model);
  // Without a key the variable is left out altogether, not set to an empty text.
  if (!key.isEmpty()) env.insert(prefix + "API_KEY", key);
  return env;
}

QJsonArray environmentInForce(ModelKind kind, const QProcessEnvironment& env) {
  QJsonArray set;
  const QString prefix = prefixOf(kind);
  QStringList names = env.keys();
  names.sort();
  for (const QString& name : names) {
    // A variable holding only spaces counts as not set. Sorting the names beforehand keeps the
    // list in the same order from call to call.
    if (!name.startsWith(prefix) || env.value(name).trimmed().isEmpty()) continue;
    const bool secret = name.endsWith("_KEY");
    set.append(QJsonObject{{"variable", name}, {"value", secret ? QStringLiteral("(set)") : env.value(name).trimmed()}});
  }
  return set;
}

}  // namespace korvel::ai
