// Switching the model of a running proxy: the next request goes to the new model while an
// answer under way finishes on the one it started with; and the app's choice against the
// environment (the environment wins, group by group).
#include <gtest/gtest.h>

#include "proxy_fixture.h"
#include "scripted_model_server.h"
#include "server/model_overrides.h"

namespace localcloud::test {
namespace {

QByteArray delta(const char* text) {
  return QByteArray(R"(data: {"choices":[{"delta":{"content":")") + text + "\"},\"index\":0}]}\n\n";
}

proxy::ModelSettings openAiAt(const QString& baseUrl) {
  proxy::ModelSettings settings;
  settings.provider = proxy::ModelProvider::OpenAiCompatible;
  settings.baseUrl = QUrl(baseUrl);
  settings.model = "m";
  settings.requestTimeoutMs = 5000;
  return settings;
}

TEST(ProviderSwitch, TheNextRequestTakesTheNewModelAndARunningAnswerFinishesOnTheOld) {
  ScriptedModelServer before({200, "OK", "text/event-stream", {delta("old-1 "), delta("old-2"), "data: [DONE]\n\n"}, 300});
  ScriptedModelServer after({200, "OK", "text/event-stream", {delta("new"), "data: [DONE]\n\n"}});
  ProxyFixture proxy(openAiAt(before.baseUrl()));
  const QJsonObject chat{{"op", "chat"}, {"parts", QJsonArray{content("user", {textPart("hi")})}}};

  QNetworkReply* running = proxy.start("POST", QJsonDocument(chat).toJson(), proxy.token());
  ASSERT_TRUE(korvel::test::waitUntil([&] { return before.requests.size() == 1; }, 5000));
  proxy.service().setSettings(openAiAt(after.baseUrl()));

  EXPECT_EQ(proxy.post(chat).text(), "new");
  const ProxyReply first = ProxyFixture::finish(running);
  EXPECT_EQ(first.text(), "old-1 old-2");
  EXPECT_TRUE(first.done());
  EXPECT_EQ(before.requests.size(), 1u);
  EXPECT_EQ(after.requests.size(), 1u);

  // Invalid settings answer every request with their reason until valid ones come.
  proxy.service().setSettings(korvel::fail(QStringLiteral("KORVEL_AI_PROVIDER must be offline, openai or gemini.")));
  EXPECT_FALSE(proxy.service().hasModel());
  const ProxyReply refused = proxy.post(chat);
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(refused.json().value("error").toString().contains("must be offline, openai or gemini"));
}

TEST(ModelOverrides, TheEnvironmentWinsGroupByGroup) {
  ModelOverrides overrides;
  QProcessEnvironment chosen;
  chosen.insert("KORVEL_AI_PROVIDER", "openai");
  chosen.insert("KORVEL_AI_BASE_URL", "http://127.0.0.1:11434/v1");
  const quint64 start = overrides.generation();
  overrides.set(ModelOverrides::Group::Ai, chosen);
  EXPECT_NE(overrides.generation(), start);

  QProcessEnvironment env;
  env.insert("HOME", "/home/u");
  env.insert("KORVEL_ASR_BASE_URL", "http://127.0.0.1:8080/v1");
  EXPECT_EQ(overrides.effective(ModelOverrides::Group::Ai, env).value("KORVEL_AI_BASE_URL"), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(overrides.effective(ModelOverrides::Group::Asr, env).value("KORVEL_ASR_BASE_URL"), "http://127.0.0.1:8080/v1");

  env.insert("KORVEL_AI_MODEL", "from-env");  // one variable is enough: the whole group follows the environment
  EXPECT_FALSE(overrides.effective(ModelOverrides::Group::Ai, env).contains("KORVEL_AI_BASE_URL"));
  EXPECT_EQ(overrides.effective(ModelOverrides::Group::Ai, env).value("KORVEL_AI_MODEL"), "from-env");
  env.insert("KORVEL_AI_MODEL", "  ");  // blank counts as unset
  EXPECT_FALSE(ModelOverrides::environmentSets(ModelOverrides::Group::Ai, env));
}

}  // namespace
}  // namespace localcloud::test
