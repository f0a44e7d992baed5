#pragma once
// The model and recogniser the user chose in the workspace's settings: what is stored (never a
// key), how a choice is checked before it is saved, and the KORVEL_AI_* / KORVEL_ASR_* values
// it stands for when handed to the local services. Pure logic; model_commands.h does the I/O.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

#include "base/key_value_store.h"
#include "base/result.h"

namespace korvel::ai {

enum class ModelKind { Ai, Asr };

QString kindName(ModelKind kind);  // "ai", "asr"
std::optional<ModelKind> kindNamed(const QString& name);

// Where the key of a saved choice lives.
enum class KeyStorage { None, Keyring, Session };
QString keyStorageName(KeyStorage storage);  // "none", "keyring", "session"
KeyStorage keyStorageNamed(const QString& name);

struct ModelChoice {
  // Ai: "offline", "openai", "gemini". Asr: "builtin", "openai".
  QString provider;
  QString baseUrl;
  QString model;
  KeyStorage keyStorage = KeyStorage::None;

  QJsonObject toJson() const;  // what is stored: never a key
  static ModelChoice fromJson(ModelKind kind, const QJsonObject& json);
  static ModelChoice builtIn(ModelKind kind);
  bool isBuiltIn() const { return provider == "offline" || provider == "builtin"; }
  bool operator==(const ModelChoice&) const = default;
};

// The store file of the choices (keys "ai" and "asr").
inline const QString kModelSettingsFile = QStringLiteral("model-settings.json");
// The keyring entry of each kind's API key.
QString keyringEntry(ModelKind kind);

// A problem with one field of the form: "provider", "baseUrl", "model" or "apiKey".
struct FieldError {
  QString field;
  QString message;
};

// Checks a choice as the form sends it, trimming its texts and filling defaults (Gemini's
// address and model, the transcription model). hasKey: a key goes with it.
Result<ModelChoice> normalizedChoice(ModelKind kind, ModelChoice choice, bool hasKey, FieldError* error);

// Whether host is this machine (localhost, 127.0.0.0/8, ::1): a key sent there stays on it.
bool isLoopbackHost(const QString& host);

// The variables the choice stands for, with the key (in memory only: for the local services).
QProcessEnvironment choiceEnvironment(ModelKind kind, const ModelChoice& choice, const QString& key);

// The kind's variables env sets, as [{variable, value}], a key shown only as set.
QJsonArray environmentInForce(ModelKind kind, const QProcessEnvironment& env);

}  // namespace korvel::ai
