// The model settings of the workspace: how a form is checked, what Save stores and where the
// key goes (the keyring, or memory for this session; never the settings file or the page), the
// environment winning, and the choice reaching the local services at once.
#include <gtest/gtest.h>

#include <QFile>

#include "ai/model_commands.h"
#include "ai/model_settings.h"
#include "ai_test_support.h"
#include "app/commands.h"
#include "localcloud/proxy/scripted_model_server.h"
#include "platform/fake/memory_secret_store.h"
#include "server/model_overrides.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

namespace korvel::test {
namespace {

using ai::FieldError;
using ai::ModelChoice;
using ai::ModelKind;
using localcloud::ModelOverrides;

// One form and its expected verdict. The check is told whether a key exists, not its value, and
// messageContains is compared just for refused forms.
struct ChoiceCase {
  const char* name;
  ModelKind kind;
  ModelChoice choice;
  bool hasKey;
  QString field;  // empty: accepted
  QString messageContains;
};

TEST(ModelChoiceCheck, RefusesWhatCannotWorkAndNamesTheField) {
  const ChoiceCase cases[] = {
      {"offline", ModelKind::Ai, {"offline", "ignored", "ignored"}, false, "", ""},
      {"loopback http with key", ModelKind::Ai, {"openai", "http://127.0.0.1:11434/v1", "llama3"}, true, "", ""},
      {"localhost http with key", ModelKind::Ai, {"openai", "http://localhost:8080/v1", "llama3"}, true, "", ""},
      {"ipv6 loopback with key", ModelKind::Ai, {"openai", "http://[::1]:8080/v1", "llama3"}, true, "", ""},
      {"remote https with key", ModelKind::Ai, {"openai", "https://gateway.example.com/v1", "gpt"}, true, "", ""},
      {"remote http without key", ModelKind::Ai, {"openai", "http://10.0.0.5:11434/v1", "llama3"}, false, "", ""},
      {"remote http with key", ModelKind::Ai, {"openai", "http://gateway.example.com/v1", "gpt"}, true, "baseUrl",
       "unencrypted to gateway.example.com"},
      {"no address", ModelKind::Ai, {"openai", "  ", "llama3"}, false, "baseUrl", "Enter the server's address"},
      {"no scheme", ModelKind::Ai, {"openai", "127.0.0.1:11434/v1", "llama3"}, false, "baseUrl", "http:// or https://"},
      {"ftp", ModelKind::Ai, {"openai", "ftp://127.0.0.1/v1", "llama3"}, false, "baseUrl", "http:// or https://"},
      {"credentials in address", ModelKind::Ai, {"openai", "https://user:pw@example.com/v1", "m"}, false, "baseUrl",
       "user name and password"},
      {"query in address", ModelKind::Ai, {"openai", "https://example.com/v1?key=abc", "m"}, false, "baseUrl", "?query"},
      {"no model", ModelKind::Ai, {"openai", "http://127.0.0.1:11434/v1", ""}, false, "model", "model's name"},
      {"gemini without key", ModelKind::Ai, {"gemini", "", ""}, false, "apiKey", "needs an API key"},
      {"unknown provider", ModelKind::Ai, {"anthropic", "", ""}, false, "provider", "offered providers"},
      {"asr built-in", ModelKind::Asr, {"builtin", "", ""}, false, "", ""},
      {"asr server without model", ModelKind::Asr, {"openai", "http://127.0.0.1:8080/v1", ""}, false, "", ""},
      {"asr gemini is not offered", ModelKind::Asr, {"gemini", "", ""}, true, "provider", "offered providers"},
  };
  for (const auto& c : cases) {
    FieldError error;
    auto checked = ai::normalizedChoice(c.kind, c.choice, c.hasKey, &error);
    EXPECT_EQ(checked.ok(), c.field.isEmpty()) << c.name;
    // The error is looked at after a refusal alone; for an accepted form the test makes no claim
    // about its content.
    if (!checked) {
      EXPECT_EQ(error.field, c.field) << c.name;
      EXPECT_TRUE(error.message.contains(c.messageContains)) << c.name << ": " << error.message.toStdString();
    }
  }
  // Defaults filled in: Gemini's address and model, the transcription model.
  auto gemini = ai::normalizedChoice(ModelKind::Ai, {"gemini", "", ""}, true, nullptr);
  // Stops here on a refusal, because the next lines dereference the result. The call also shows
  // that a caller who needs no field error may pass null.
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->baseUrl, "https://generativelanguage.googleapis.com");
  EXPECT_EQ(gemini->model, "gemini-2.5-flash");
  // Transcription accepts an empty model and fills in a default, while the same empty model is an
  // error for an openai assistant choice.
  EXPECT_EQ(ai::normalizedChoice(ModelKind::Asr, {"openai", "http://127.0.0.1:8080/v1", ""}, false, nullptr)->model, "whisper-1");
}

TEST(ModelChoiceCheck, TheEnvironmentInForceShowsNoKey) {
  QProcessEnvironment env;
  env.insert("KORVEL_AI_MODEL", "llama3");
  env.insert("KORVEL_AI_API_KEY", "sk-secret");
  env.insert("KORVEL_ASR_BASE_URL", "http://127.0.0.1:8080/v1");
  // The environment is passed in, so the process's own variables play no part. The transcription
  // address is filtered out by kind, the key's value is replaced by "(set)", and the key comes
  // before the model although it was inserted later.
  const QJsonArray shown = ai::environmentInForce(ModelKind::Ai, env);
  EXPECT_EQ(shown, (QJsonArray{QJsonObject{{"variable", "KORVEL_AI_API_KEY"}, {"value", "(set)"}},
                               QJsonObject{{"variable", "KORVEL_AI_MODEL"}, {"value", "llama3"}}}));
}

// The commands against a memory keyring and the app's model target.
struct ModelApp : TestApp {
  // The member initialisers further down have run by the time this body starts, so both pointers
  // are filled. The registration lives outside the object: a later ModelApp, or a later call to
  // setModelTarget, takes it over.
  ModelApp() { ai::setModelTarget(target, secrets); }
  // Clears the registration before the members go, so that the next test does not start with this
  // app's target and key store.
  ~ModelApp() { ai::setModelTarget(nullptr, nullptr); }
  // A refused form is still a successful command whose object says "ok": false. If the command
  // itself fails, the test is marked as failed and gets an empty object, so the checks that follow
  // fail too instead of reading a missing result.
  QJsonObject call(const QString& name, const QJsonObject& args = {}) {
    auto result = invoke(table, ctx, name, args, {}, 30000);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().toStdString());
    return result.ok() ? result->toObject() : QJsonObject{};
  }
  // Returns the raw bytes, so a key would be found wherever it was written. A file that does not
  // exist reads as empty, which the tests take as proof that nothing was saved.
  QByteArray settingsFile() const {
    QFile file(dataDir.filePath(ai::kModelSettingsFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Starts from an empty environment, so the values returned come from the overrides and not from
  // the variables of the test process.
  QProcessEnvironment inForce(ModelOverrides::Group group) const { return target->effective(group, QProcessEnvironment()); }

  // Shared so that a second ModelApp can take over the same store, as the keyring outlives a
  // restart.
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<ModelOverrides> target = std::make_shared<ModelOverrides>();
  CommandTable table = buildCommandTable();
};

// A form that passes the check with a key, since its address is https. It holds no keyAction or
// apiKey; the tests add these through with().
const QJsonObject kServer{{"kind", "ai"}, {"provider", "openai"}, {"baseUrl", "https://gateway.example.com/v1"}, {"model", "gpt-x"}};

// Members of more replace those of base with the same name. The base is taken by value, so kServer
// stays unchanged between tests.
QJsonObject with(QJsonObject base, const QJsonObject& more) {
  for (auto it = more.begin(); it != more.end(); ++it) base.insert(it.key(), it.value());
  return base;
}

TEST(ModelSettingsCommands, SaveKeepsTheKeyInTheKeyringAndAppliesAtOnce) {
  ModelApp app;
  const QJsonObject saved = app.call("save_model_settings", with(kServer, {{"keyAction", "set"}, {"apiKey", "sk-live-123"}}));
  ASSERT_TRUE(saved.value("ok").toBool()) << QJsonDocument(saved).toJson().toStdString();
  EXPECT_EQ(app.secrets->entries.value("ai-api-key"), "sk-live-123");
  EXPECT_FALSE(app.settingsFile().contains("sk-live-123"));
  // Shows that the file was really written; a missing file would also pass the check above for the
  // absent key.
  EXPECT_TRUE(app.settingsFile().contains("gateway.example.com"));
  // Read straight after the save with no restart between, so the save itself must have passed the
  // choice to the target.
  const QProcessEnvironment inForce = app.inForce(ModelOverrides::Group::Ai);
  EXPECT_EQ(inForce.value("KORVEL_AI_PROVIDER"), "openai");
  EXPECT_EQ(inForce.value("KORVEL_AI_API_KEY"), "sk-live-123");

  // What the page reads back says only that a key is set.
  const QJsonObject state = app.call("get_model_settings");
  // Searches the whole reply and not one member, so the key may not turn up under any name.
  EXPECT_FALSE(QJsonDocument(state).toJson().contains("sk-live-123"));
  EXPECT_TRUE(state.value("ai").toObject().value("keySet").toBool());
  EXPECT_EQ(state.value("ai").toObject().value("keyStorage").toString(), "keyring");

  // A restart reads the key back from the keyring.
  ModelApp restarted;
  restarted.secrets = app.secrets;
  // Together with the shared store, the copied settings file is everything the second app
  // inherits; its target starts out empty.
  QFile::copy(app.dataDir.filePath(ai::kModelSettingsFile), restarted.dataDir.filePath(ai::kModelSettingsFile));
  // The constructor registered the store that restarted had at first. Replacing the member does
  // not change that, so the pair is registered again; otherwise the saved key would be looked up
  // in the wrong store.
  ai::setModelTarget(restarted.target, restarted.secrets);
  AppContext* restartedCtx = &restarted.ctx;
  const auto applied = runOnRuntime<bool>(restarted.runtime, [restartedCtx]() -> QCoro::Task<bool> {
    // Runs on the runtime through runOnRuntime. The coroutine returns a plain true so that
    // has_value can show that it got to its end.
    co_await ai::applySavedModelChoices(*restartedCtx);
    co_return true;
  });
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(restarted.inForce(ModelOverrides::Group::Ai).value("KORVEL_AI_API_KEY"), "sk-live-123");

  // Removing the key takes it out of the keyring; the built-in choice needs none.
  const QJsonObject offline =
      restarted.call("save_model_settings", {{"kind", "ai"}, {"provider", "offline"}, {"keyAction", "remove"}});
  ASSERT_TRUE(offline.value("ok").toBool());
  // This is the same store object as app.secrets, so the key saved by the first app is the one
  // being removed.
  EXPECT_FALSE(restarted.secrets->entries.contains("ai-api-key"));
  EXPECT_EQ(restarted.inForce(ModelOverrides::Group::Ai).value("KORVEL_AI_PROVIDER"), "offline");
}

TEST(ModelSettingsCommands, WithoutAKeyringNothingIsSavedUnlessTheUserKeepsTheKeyForTheSession) {
  ModelApp app;
  // Makes the fake keyring behave as if no service were running.
  app.secrets->serviceAnswers = false;
  const QJsonObject refused = app.call("save_model_settings", with(kServer, {{"keyAction", "set"}, {"apiKey", "sk-9"}}));
  EXPECT_FALSE(refused.value("ok").toBool());
  EXPECT_EQ(refused.value("reason").toString(), "no_keyring");
  EXPECT_TRUE(refused.value("message").toString().contains("No keyring service answered"));
  // The refusal covers the whole form: address and model are not stored without the key, and the
  // override stays empty as well.
  EXPECT_TRUE(app.settingsFile().isEmpty());
  EXPECT_TRUE(app.inForce(ModelOverrides::Group::Ai).isEmpty());

  // The same form with sessionOnly set is accepted although the keyring still does not answer. The
  // key is put in force, and the file receives the other settings without it.
  const QJsonObject session =
      app.call("save_model_settings", with(kServer, {{"keyAction", "set"}, {"apiKey", "sk-9"}, {"sessionOnly", true}}));
  ASSERT_TRUE(session.value("ok").toBool());
  EXPECT_EQ(session.value("section").toObject().value("keyStorage").toString(), "session");
  EXPECT_EQ(app.inForce(ModelOverrides::Group::Ai).value("KORVEL_AI_API_KEY"), "sk-9");
  EXPECT_FALSE(app.settingsFile().contains("sk-9"));
  EXPECT_FALSE(app.settingsFile().contains("session"));  // after a restart there is no key to look for
}

TEST(ModelSettingsCommands, FieldErrorsAndTheEnvironmentSaveNothing) {
  ModelApp app;
  // Changing the address to plain http while setting a key breaks the field rule. The check comes
  // before anything is stored, so neither the keyring nor the file is touched.
  const QJsonObject clear = app.call(
      "save_model_settings",
      with(kServer, {{"baseUrl", "http://gateway.example.com/v1"}, {"keyAction", "set"}, {"apiKey", "sk-1"}}));
  EXPECT_EQ(clear.value("reason").toString(), "invalid");
  EXPECT_EQ(clear.value("field").toString(), "baseUrl");
  EXPECT_TRUE(app.secrets->entries.isEmpty());
  EXPECT_TRUE(app.settingsFile().isEmpty());

  // This sets the variable for the whole test process. Both commands have to run before it is
  // removed, and it is removed before the checks so that later tests do not see it.
  qputenv("KORVEL_AI_MODEL", "from-env");
  const QJsonObject state = app.call("get_model_settings");
  const QJsonObject env = app.call("save_model_settings", with(kServer, {{"keyAction", "keep"}}));
  qunsetenv("KORVEL_AI_MODEL");
  EXPECT_EQ(state.value("ai").toObject().value("environment").toArray(),
            (QJsonArray{QJsonObject{{"variable", "KORVEL_AI_MODEL"}, {"value", "from-env"}}}));
  // A section with no variables in force reports null and not an empty array.
  EXPECT_TRUE(state.value("asr").toObject().value("environment").isNull());
  // The form is valid by itself, being https with no new key, so the refusal comes from the
  // variable.
  EXPECT_EQ(env.value("reason").toString(), "environment");
  EXPECT_TRUE(app.settingsFile().isEmpty());
}

TEST(ModelSettingsCommands, TheSavedKeyGoesOnlyToTheSavedServer) {
  using localcloud::test::ScriptedModelServer;
  // One stream event. The blank line that ends it is a separate ordinary literal, because \n
  // inside a raw string would stay a backslash and an n.
  const QByteArray ok = R"(data: {"model":"m","choices":[{"delta":{"content":"OK"}}]})" "\n\n";
  ScriptedModelServer saved({200, "OK", "text/event-stream", {ok}});
  // A second server gives a second address, and its recorded requests show what an unsaved address
  // receives.
  ScriptedModelServer other({200, "OK", "text/event-stream", {ok}});
  ModelApp app;
  const QJsonObject form{{"kind", "ai"}, {"provider", "openai"}, {"baseUrl", saved.baseUrl()}, {"model", "m"}};
  ASSERT_TRUE(app.call("save_model_settings", with(form, {{"keyAction", "set"}, {"apiKey", "sk-saved"}})).value("ok").toBool());

  // The form carries no key, yet the request has one: the saved key is used because the address
  // matches the saved one.
  const QJsonObject tested = app.call("test_model_connection", form);
  EXPECT_TRUE(tested.value("ok").toBool()) << QJsonDocument(tested).toJson().toStdString();
  EXPECT_EQ(tested.value("model").toString(), "m");
  EXPECT_TRUE(tested.value("images").toBool());
  ASSERT_FALSE(saved.requests.empty());
  EXPECT_EQ(saved.requests.front().headers.value("authorization"), "Bearer sk-saved");

  // The same form with another address still connects, but the saved key stays behind. Typing a
  // new address and pressing test therefore does not hand the key to that server.
  EXPECT_TRUE(app.call("test_model_connection", with(form, {{"baseUrl", other.baseUrl()}})).value("ok").toBool());
  // The server must have been reached: without a request the missing header would prove nothing,
  // and front() needs an element.
  ASSERT_FALSE(other.requests.empty());
  EXPECT_FALSE(other.requests.front().headers.contains("authorization"));
}

TEST(ModelSettingsCommands, TheTranscriptionTestSendsTheShippedSpeechClip) {
  using localcloud::test::ScriptedModelServer;
  ScriptedModelServer asr({200, "OK", "application/json", {R"({"text":"testing the transcription of korvel"})"}});
  ModelApp app;
  // The empty model goes through the same defaulting as a saved form, so whisper-1 has to appear
  // in the request body.
  const QJsonObject tested =
      app.call("test_model_connection", {{"kind", "asr"}, {"provider", "openai"}, {"baseUrl", asr.baseUrl()}, {"model", ""}});
  EXPECT_TRUE(tested.value("ok").toBool()) << QJsonDocument(tested).toJson().toStdString();
  EXPECT_EQ(tested.value("text").toString(), "testing the transcription of korvel");
  ASSERT_EQ(asr.requests.size(), 1u);
  EXPECT_TRUE(asr.requests[0].body.contains("whisper-1"));
  // The size floor tells a body with real audio from one that holds the form fields alone.
  EXPECT_GT(asr.requests[0].body.size(), 16000);  // about two seconds of 16 kHz speech
}

}  // namespace
}  // namespace korvel::test
