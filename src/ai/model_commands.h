#pragma once
// The commands of the workspace's "AI model" and "Transcription" settings: what is in force,
// the server's model list, the connection test, and Save, which hands the choice (key included,
// in memory) to the in-process local services at once. Keys live in the desktop keyring, or
// for this session only when the user asks so because no keyring answers; the page only ever
// learns whether a key is set.
#include <QCoro/QCoroTask>
#include <memory>

#include "ai/model_settings.h"
#include "core/command_table.h"

namespace localcloud {
class ModelOverrides;
}

namespace korvel {
struct AppContext;
class SecretStore;
}

namespace korvel::ai {

// The in-process local services' model choice, and the keyring for their keys (null: none).
// Without a target (hosted mode, or a separate local services instance) nothing can be applied
// from here and the commands say so. Setting them forgets the choices and keys read before
// (they are read again for the new services).
void setModelTarget(std::shared_ptr<localcloud::ModelOverrides> target, std::shared_ptr<SecretStore> secrets);

// Start-up, on the runtime thread: the saved choices and their keys to the local services.
QCoro::Task<void> applySavedModelChoices(AppContext& ctx);

// The form as it stands (not saved). apiKey: a key typed in the form; absent: the saved key,
// used only while provider and address are the saved ones.
struct ModelFormArgs {
  ModelKind kind;
  ModelChoice choice;
  std::optional<QString> apiKey;
  static ModelFormArgs decode(const ArgReader& r);
};

struct SaveModelArgs {
  ModelKind kind;
  ModelChoice choice;
  QString keyAction;  // "keep", "set" or "remove"
  QString apiKey;     // with "set"
  bool sessionOnly = false;  // keep a new key in memory only (no keyring service answers)
  static SaveModelArgs decode(const ArgReader& r);
};

QCoro::Task<CommandResult> getModelSettingsCommand(AppContext& ctx, NoArgs args);
QCoro::Task<CommandResult> listModelsCommand(AppContext& ctx, ModelFormArgs args);
QCoro::Task<CommandResult> testModelConnectionCommand(AppContext& ctx, ModelFormArgs args);
QCoro::Task<CommandResult> saveModelSettingsCommand(AppContext& ctx, SaveModelArgs args);

// How long the list and each test request may take.
inline constexpr int kModelCheckTimeoutMs = 20000;

}  // namespace korvel::ai
