/*
 * Serves the settings page for the AI and transcription models: it shows, lists, tests and saves a
 * choice of provider, address, model and key. One process-wide state holds the saved choice and
 * key of both kinds, filled by ensureLoaded from the settings file and the keyring, and apply
 * hands them to the local services as environment-style overrides. Listing and testing work on the
 * form and change nothing saved. Problems the user can correct are returned as ordinary results
 * with ok false and a reason, not as command failures.
 */
#include "ai/model_commands.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QNetworkAccessManager>
#include <mutex>

#include "ai/ai_log.h"
#include "base/blocking.h"
#include "core/app_context.h"
#include "core/runtime.h"
#include "live/transcription_check.h"
#include "platform/secret_store.h"
#include "proxy/connection_check.h"
#include "server/model_overrides.h"

namespace korvel::ai {
namespace {

using localcloud::ModelOverrides;
using localcloud::upstreamFailureName;

// Ships in the binary (synthesised at build time): a short sentence for the recogniser test.
const QString kSpeechClip = QStringLiteral(":/korvel/speech-check.wav");

// What is known about one kind. saved is the choice as last loaded or stored, and its keyStorage
// tells where the key belongs, even when key is empty because reading it failed.
struct KindState {
  ModelChoice saved;
  QString key;         // in memory: read from the keyring, or kept for this session
  QString keyProblem;  // the saved key could not be read from the keyring
};

// Commands and start-up touch this on the runtime thread; the target is set from the main
// thread before either runs, hence its lock.
struct State {
  std::mutex mutex;
  std::shared_ptr<ModelOverrides> target;
  std::shared_ptr<SecretStore> secrets;
  // Guards ensureLoaded; setModelTarget resets it so that the next command reads the settings
  // again.
  bool loaded = false;
  KindState ai;
  KindState asr;
  KindState& of(ModelKind kind) { return kind == ModelKind::Ai ? ai : asr; }
};

// Built on first use and kept until the process ends, so references to its parts stay valid across
// a co_await.
State& state() {
  static State s;
  return s;
}

// Returns a copy of the pointer taken under the lock, so the caller's object stays alive even if
// setModelTarget replaces it meanwhile.
std::shared_ptr<ModelOverrides> target() {
  std::lock_guard lock(state().mutex);
  return state().target;
}

std::shared_ptr<SecretStore> secretStore() {
  std::lock_guard lock(state().mutex);
  return state().secrets;
}

ModelOverrides::Group groupOf(ModelKind kind) {
  return kind == ModelKind::Ai ? ModelOverrides::Group::Ai : ModelOverrides::Group::Asr;
}

QString variablesOf(ModelKind kind) { return kind == ModelKind::Ai ? "KORVEL_AI_*" : "KORVEL_ASR_*"; }

// The dereference at the end relies on reject not returning for an unknown kind.
ModelKind kindArg(const ArgReader& r) {
  const QString name = r.text("kind");
  const auto kind = kindNamed(name);
  if (!kind) r.reject("kind", "must be \"ai\" or \"asr\"");
  return *kind;
}

// An absent address or model becomes an empty string, so later steps cannot tell it from an
// emptied field.
ModelChoice choiceArg(const ArgReader& r) {
  ModelChoice choice;
  choice.provider = r.text("provider");
  choice.baseUrl = r.optionalText("baseUrl").value_or(QString());
  choice.model = r.optionalText("model").value_or(QString());
  return choice;
}

// Words a failed outcome for the user. A service that did not answer is told apart from one that
// failed, and its message, when there is one, is put in brackets.
QString keyringProblem(const SecretStore::Outcome& outcome) {
  if (outcome.status == SecretStore::Status::NoService) {
    return QStringLiteral("No keyring service answered%1.").arg(outcome.message.isEmpty() ? "" : " (" + outcome.message + ")");
  }
  return QStringLiteral("The keyring failed: %1").arg(outcome.message);
}

// Fills both kinds from the settings file, then reads the keys that were kept in the keyring. A
// problem here does not fail the command: without the file the built-in choice is used, and
// without the key the choice stays while keyProblem explains what to do.
QCoro::Task<void> ensureLoaded(AppContext& ctx) {
  State& s = state();
  if (s.loaded) co_return;
  s.loaded = true;
  auto file = ctx.services->store->open(kModelSettingsFile);
  if (!file) aiLog()->error("[models] Cannot open {}: {}", kModelSettingsFile.toStdString(), file.error().toStdString());
  for (ModelKind kind : {ModelKind::Ai, ModelKind::Asr}) {
    KindState& k = s.of(kind);
    k.saved = file ? ModelChoice::fromJson(kind, (*file)->get(kindName(kind)).toObject()) : ModelChoice::builtIn(kind);
    // Only keyring keys can be fetched again; for any other storage the key stays empty after a
    // restart.
    if (k.saved.keyStorage != KeyStorage::Keyring) continue;
    const std::shared_ptr<SecretStore> secrets = secretStore();
    if (!secrets) {
      k.keyProblem = QStringLiteral("No keyring is available: enter the API key again.");
      continue;
    }
    QFuture<SecretStore::Outcome> reading = secrets->read(keyringEntry(kind));
    const SecretStore::Outcome got = co_await reading;
    if (got.ok()) {
      k.key = got.value;
    } else {
      // A missing entry gets its own text, because entering the key again solves it, while other
      // outcomes also quote the keyring's message.
      k.keyProblem = got.status == SecretStore::Status::NotFound
                         ? QStringLiteral("The saved API key is no longer in the keyring: enter it again.")
                         : keyringProblem(got) + QStringLiteral(" The saved API key could not be read.");
      aiLog()->warn("[models] {} key not read: {}", kindName(kind).toStdString(), k.keyProblem.toStdString());
    }
  }
}

// Hands the saved choice and key to the running services; without a target there is nothing to
// change. Callers update the state first, since this reads it. The log line says only whether a
// key is set, never the key itself.
void apply(ModelKind kind) {
  const auto overrides = target();
  if (!overrides) return;
  const KindState& k = state().of(kind);
  overrides->set(groupOf(kind), choiceEnvironment(kind, k.saved, k.key));
  aiLog()->info("[models] {} now {} {} {} (key {})", kindName(kind).toStdString(), k.saved.provider.toStdString(),
                k.saved.baseUrl.toStdString(), k.saved.model.toStdString(), k.key.isEmpty() ? "none" : "set");
}

// Describes one kind for the page. The key itself is left out and only keySet tells of it. With an
// empty key the storage is reported as none, even if the saved choice names the keyring, as after
// a failed read. environment is null unless variables for this kind are set.
QJsonObject sectionJson(ModelKind kind) {
  const KindState& k = state().of(kind);
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QJsonObject section{{"provider", k.saved.provider},
                      {"baseUrl", k.saved.baseUrl},
                      {"model", k.saved.model},
                      {"keySet", !k.key.isEmpty()},
                      {"keyStorage", keyStorageName(k.key.isEmpty() ? KeyStorage::None : k.saved.keyStorage)},
                      {"environment", ModelOverrides::environmentSets(groupOf(kind), env)
                                          ? QJsonValue(environmentInForce(kind, env))
                                          : QJsonValue(QJsonValue::Null)}};
  if (!k.keyProblem.isEmpty()) section.insert("keyProblem", k.keyProblem);
  return section;
}

// The key that goes with the form: a typed one, else the saved one while provider and address
// are the saved ones (a key is never sent to a server the user has not saved it for).
QString formKey(ModelKind kind, const ModelChoice& choice, const std::optional<QString>& typed) {
  // A field holding only spaces counts as not typed, so the saved key is still considered.
  if (typed && !typed->trimmed().isEmpty()) return typed->trimmed();
  const KindState& k = state().of(kind);
  // Compares the exact text: an address that differs from the saved one by a trailing slash gets
  // no key.
  return k.saved.provider == choice.provider && k.saved.baseUrl == choice.baseUrl ? k.key : QString();
}

// The form with its texts trimmed, and the key that goes with it.
struct Form {
  ModelChoice choice;
  QString key;
};
// Provider and address are trimmed before the key is looked up, because formKey compares them with
// the saved texts. The state must be loaded by then.
Form formOf(const ModelFormArgs& args) {
  ModelChoice choice = args.choice;
  choice.provider = choice.provider.trimmed();
  choice.baseUrl = choice.baseUrl.trimmed();
  return {choice, formKey(args.kind, choice, args.apiKey)};
}

// Names the field, so the page can show the message beside it; refused is for reasons that belong
// to no single field.
QJsonObject invalid(const FieldError& error) {
  return QJsonObject{{"ok", false}, {"reason", "invalid"}, {"field", error.field}, {"message", error.message}};
}

QJsonObject refused(const QString& reason, const QString& message) {
  return QJsonObject{{"ok", false}, {"reason", reason}, {"message", message}};
}

// Fails when the resource is absent, and passes on the failure when its bytes cannot be read as
// WAV samples.
Result<std::vector<int16_t>> speechClip() {
  QFile clip(kSpeechClip);
  if (!clip.open(QIODevice::ReadOnly)) return fail(QStringLiteral("The speech clip for the test is missing."));
  return localcloud::live::samplesOfWav(clip.readAll());
}

}  // namespace

// Swaps the services and forgets what was loaded for the old ones, including keys held only for
// the session. The lock is held throughout and is not recursive, so target() or secretStore() must
// not be called in here; state() takes no lock.
void setModelTarget(std::shared_ptr<localcloud::ModelOverrides> overrides, std::shared_ptr<SecretStore> secrets) {
  std::lock_guard lock(state().mutex);
  State& s = state();
  s.target = std::move(overrides);
  s.secrets = std::move(secrets);
  // New services: what was read for the old ones is read again.
  s.loaded = false;
  s.ai = {};
  s.asr = {};
}

// Makes the saved choices take effect at start-up, without the page having asked for its settings.
QCoro::Task<void> applySavedModelChoices(AppContext& ctx) {
  co_await ensureLoaded(ctx);
  apply(ModelKind::Ai);
  apply(ModelKind::Asr);
}

ModelFormArgs ModelFormArgs::decode(const ArgReader& r) {
  return {kindArg(r), choiceArg(r), r.optionalText("apiKey")};
}

// The three actions are the only ones accepted. apiKey matters for "set" alone, and a sessionOnly
// that is missing or not a boolean counts as false.
SaveModelArgs SaveModelArgs::decode(const ArgReader& r) {
  SaveModelArgs args{kindArg(r), choiceArg(r), r.text("keyAction"), r.optionalText("apiKey").value_or(QString()),
                     r.optionalValue("sessionOnly").value_or(false).toBool()};
  if (args.keyAction != "keep" && args.keyAction != "set" && args.keyAction != "remove") {
    r.reject("keyAction", "must be \"keep\", \"set\" or \"remove\"");
  }
  return args;
}

// canApply false tells the page in advance that saving will be refused as "unavailable"; keyring
// tells whether a secret store was supplied.
QCoro::Task<CommandResult> getModelSettingsCommand(AppContext& ctx, NoArgs) {
  co_await ensureLoaded(ctx);
  co_return QJsonValue(QJsonObject{{"ai", sectionJson(ModelKind::Ai)},
                                   {"asr", sectionJson(ModelKind::Asr)},
                                   {"canApply", target() != nullptr},
                                   {"keyring", secretStore() != nullptr}});
}

// Lists the models of the server in the form, which need not be saved. A built-in choice has no
// server to ask and gives an empty list without any network use.
QCoro::Task<CommandResult> listModelsCommand(AppContext& ctx, ModelFormArgs args) {
  co_await ensureLoaded(ctx);
  const Form form = formOf(args);
  ModelChoice choice = form.choice;
  const QString key = form.key;
  FieldError error;
  auto normalized = normalizedChoice(args.kind, choice, !key.isEmpty(), &error);
  // The list is how a model gets chosen: a missing model (or Gemini key, reported by the server) is no reason to stop.
  if (!normalized && error.field != "model" && error.field != "apiKey") co_return QJsonValue(invalid(error));
  // When only the model or key was missing, the trimmed form is used as it stands.
  if (normalized) choice = *normalized;
  if (choice.isBuiltIn()) co_return QJsonValue(QJsonObject{{"ok", true}, {"models", QJsonArray{}}});
  localcloud::proxy::ModelSettings settings;
  // Transcription servers list their models the OpenAI way too.
  settings.provider = args.kind == ModelKind::Ai && choice.provider == "gemini" ? localcloud::proxy::ModelProvider::Gemini
                                                                                 : localcloud::proxy::ModelProvider::OpenAiCompatible;
  settings.baseUrl = QUrl(choice.baseUrl);
  settings.apiKey = key;
  // Lives in the coroutine's frame, so it lasts until the awaited listing has finished.
  QNetworkAccessManager network;
  auto listing = localcloud::proxy::listModels(settings, &network, kModelCheckTimeoutMs);
  const localcloud::proxy::ModelList list = co_await listing;
  if (list.outcome.failure != localcloud::UpstreamFailure::None) {
    co_return QJsonValue(refused(upstreamFailureName(list.outcome.failure), list.outcome.message));
  }
  co_return QJsonValue(QJsonObject{{"ok", true}, {"models", QJsonArray::fromStringList(list.models)}});
}

// Tries the form as it stands without saving it. Unlike listing, it needs a complete choice, so a
// missing model stops it here.
QCoro::Task<CommandResult> testModelConnectionCommand(AppContext& ctx, ModelFormArgs args) {
  co_await ensureLoaded(ctx);
  const Form form = formOf(args);
  const ModelChoice& trimmed = form.choice;
  const QString& key = form.key;
  FieldError error;
  auto choice = normalizedChoice(args.kind, trimmed, !key.isEmpty(), &error);
  if (!choice) co_return QJsonValue(invalid(error));
  // Built by the same function that apply uses, so the test reads its settings in the form the
  // services would get after a save.
  const QProcessEnvironment env = choiceEnvironment(args.kind, *choice, key);
  QNetworkAccessManager network;

  if (args.kind == ModelKind::Ai) {
    auto settings = localcloud::proxy::ModelSettings::fromEnvironment(env);
    if (!settings) co_return QJsonValue(refused("invalid", settings.error()));
    auto checking = localcloud::proxy::checkConnection(*settings, &network, kModelCheckTimeoutMs);
    const localcloud::proxy::ConnectionCheck check = co_await checking;
    // images has three values: true or false when the check reached a verdict on images, and null
    // when it has none.
    QJsonObject result{{"ok", check.ok()},
                       {"reason", upstreamFailureName(check.outcome.failure)},
                       {"message", check.outcome.message},
                       {"model", check.model},
                       {"firstTokenMs", check.firstTokenMs},
                       {"images", check.imagesAccepted ? QJsonValue(*check.imagesAccepted) : QJsonValue(QJsonValue::Null)},
                       {"imageMessage", check.imageMessage}};
    aiLog()->info("[models] connection test of {} {}: {}", choice->provider.toStdString(), choice->baseUrl.toStdString(),
                  upstreamFailureName(check.outcome.failure).toStdString());
    co_return QJsonValue(result);
  }

  auto settings = localcloud::live::AsrSettings::fromEnvironment(env);
  if (!settings) co_return QJsonValue(refused("invalid", settings.error()));
  auto speech = speechClip();
  if (!speech) co_return QJsonValue(refused("server_error", speech.error()));
  localcloud::live::TranscriptionCheck check;
  // The built-in recogniser runs in this process and does not need the network. It goes to the
  // blocking pool, so decoding does not hold up the runtime thread.
  if (settings->provider == localcloud::live::AsrProvider::PocketSphinx) {
    std::vector<int16_t> samples = std::move(*speech);
    // The job holds its own copy of the samples and so does not depend on the local variable.
    auto work = [samples] { return localcloud::live::checkBuiltInTranscription(samples); };
    auto decoding = runBlocking<localcloud::live::TranscriptionCheck>(ctx.runtimeThread->blockingPool(),
                                                                     QStringLiteral("The recogniser failed: "), work);
    auto decoded = co_await decoding;
    // A failure of the job itself is reported like a server error, so the page handles both
    // recognisers in one way.
    if (!decoded) co_return QJsonValue(refused("server_error", decoded.error()));
    check = *decoded;
  } else {
    auto checking = localcloud::live::checkTranscription(*settings, std::move(*speech), &network, kModelCheckTimeoutMs);
    check = co_await checking;
  }
  co_return QJsonValue(QJsonObject{{"ok", check.ok()},
                                   {"reason", upstreamFailureName(check.outcome.failure)},
                                   {"message", check.outcome.message},
                                   {"text", check.text},
                                   {"elapsedMs", check.elapsedMs}});
}

// Checks first, then stores the key, then the file, and only then changes the state and the
// running services. Each refusal on the way returns before the state is touched, so the section
// shown keeps the former choice.
QCoro::Task<CommandResult> saveModelSettingsCommand(AppContext& ctx, SaveModelArgs args) {
  co_await ensureLoaded(ctx);
  if (!target()) {
    co_return QJsonValue(refused("unavailable", QStringLiteral("These settings apply to Korvel's built-in local services, "
                                                              "which this instance does not run.")));
  }
  // Refused because saved settings would have no effect while the variables are set.
  if (ModelOverrides::environmentSets(groupOf(args.kind), QProcessEnvironment::systemEnvironment())) {
    co_return QJsonValue(refused("environment", QStringLiteral("%1 environment variables are set and win over these "
                                                              "settings: unset them to choose here.")
                                                    .arg(variablesOf(args.kind))));
  }
  KindState& k = state().of(args.kind);
  // Gives the typed key for "set", the one in memory for "keep" and an empty one for "remove".
  QString key = args.keyAction == "set" ? args.apiKey.trimmed() : args.keyAction == "keep" ? k.key : QString();
  if (args.keyAction == "set" && key.isEmpty()) {
    co_return QJsonValue(invalid({"apiKey", QStringLiteral("Enter the API key, or remove it.")}));
  }
  ModelChoice form = args.choice;
  // These providers take no key. Clearing it makes the storage none below, so an earlier keyring
  // entry is removed as well.
  if (form.provider.trimmed() == "offline" || form.provider.trimmed() == "builtin") key.clear();
  FieldError error;
  auto choice = normalizedChoice(args.kind, form, !key.isEmpty(), &error);
  if (!choice) co_return QJsonValue(invalid(error));

  // The key first: when the keyring refuses it, nothing is saved.
  const std::shared_ptr<SecretStore> secrets = secretStore();
  // A kept key stays where it was: a session key remains a session key. A new one gets its place
  // in the block below.
  KeyStorage storage = key.isEmpty() ? KeyStorage::None : k.saved.keyStorage;
  if (args.keyAction == "set" && !key.isEmpty()) {
    if (args.sessionOnly) {
      storage = KeyStorage::Session;
    } else {
      // Starts as "no service", so a missing secret store ends in the same refusal as a keyring
      // that does not answer.
      SecretStore::Outcome written{SecretStore::Status::NoService, {}, {}};
      if (secrets) {
        QFuture<SecretStore::Outcome> writing = secrets->write(keyringEntry(args.kind), key);
        written = co_await writing;
      }
      if (!written.ok()) {
        const bool noService = written.status == SecretStore::Status::NoService;
        co_return QJsonValue(refused(noService ? "no_keyring" : "keyring_failed",
                                     keyringProblem(written) + QStringLiteral(" Nothing was saved.")));
      }
      storage = KeyStorage::Keyring;
    }
  }
  // Applies when the key was removed or is now held for the session only, so the old one does not
  // stay behind in the keyring. A failed removal is logged and does not stop the save.
  if (storage != KeyStorage::Keyring && k.saved.keyStorage == KeyStorage::Keyring && secrets) {
    QFuture<SecretStore::Outcome> removing = secrets->remove(keyringEntry(args.kind));
    if (const SecretStore::Outcome removed = co_await removing; !removed.ok()) {
      aiLog()->warn("[models] old {} key not removed from the keyring: {}", kindName(args.kind).toStdString(),
                    removed.message.toStdString());
    }
  }
  // Written to the file with the choice; the next ensureLoaded decides from it whether to ask the
  // keyring.
  choice->keyStorage = storage;

  auto file = ctx.services->store->open(kModelSettingsFile);
  if (!file) co_return QJsonValue(refused("store", file.error()));
  (*file)->set(kindName(args.kind), choice->toJson());
  if (auto saved = (*file)->save(); !saved) co_return QJsonValue(refused("store", saved.error()));

  // Reached only after the file was written. The problem text is cleared because it described the
  // earlier key, and apply comes last since it reads these fields.
  k.saved = *choice;
  k.key = key;
  k.keyProblem.clear();
  apply(args.kind);
  co_return QJsonValue(QJsonObject{{"ok", true}, {"section", sectionJson(args.kind)}});
}

}  // namespace korvel::ai
