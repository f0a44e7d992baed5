// auth_set_token: the token slot, and signing out stops every running answer.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "ai/ai_commands.h"
#include "ai_test_support.h"
#include "auth/auth_commands.h"
#include "support/dispatch.h"

namespace korvel {
namespace {

// Spaces around and inside " tok en " must survive, so the command stores the text as given and
// trims nothing. Empty text, JSON null and a missing key all count as signing out.
TEST(AuthSetToken, StoresUnchangedAndClearsOnEmptyOrMissing) {
  test::TestApp app;
  const CommandTable table = buildCommandTable();
  const QJsonValue success(QJsonObject{{"success", true}});
  EXPECT_EQ(test::invoke(table, app.ctx, "auth_set_token", {{"token", " tok en "}}).value(), success);
  EXPECT_EQ(app.state.auth_token.get(), std::optional<QString>(" tok en "));
  // Each round puts "t" in the slot first. Without that, the nullopt left by the round before
  // would satisfy the check even if the command did nothing.
  for (const QJsonObject& args : {QJsonObject{{"token", ""}}, QJsonObject{{"token", QJsonValue()}}, QJsonObject{}}) {
    app.state.auth_token.set(QStringLiteral("t"));
    EXPECT_EQ(test::invoke(table, app.ctx, "auth_set_token", args).value(), success);
    EXPECT_EQ(app.state.auth_token.get(), std::nullopt);
  }
  // A number is an error: it is neither converted to text nor treated as a missing token.
  EXPECT_FALSE(test::invoke(table, app.ctx, "auth_set_token", {{"token", 5}}).ok());
}

TEST(AuthSetToken, SigningOutStopsRunningAnswers) {
  test::ProxyTestApp app;
  const CommandTable table = buildCommandTable();
  // The reply sends one event and then stalls, so neither answer can finish by itself and only
  // signing out can settle them.
  app.proxy.fallback = [](const test::RecordedRequest&) {
    return test::ScriptedReply::stream({test::ScriptedReply::events({"x"})}, 0, test::ScriptedReply::End::Stall);
  };
  std::vector<std::shared_ptr<std::optional<CommandResult>>> answers;
  for (const char* id : {"one", "two"}) {
    // The completion callback outlives this loop round, so the slot is shared between the callback
    // and the answers list.
    auto settled = std::make_shared<std::optional<CommandResult>>();
    const QJsonObject request{{"id", id}, {"question", "q"}, {"evidence", ""}, {"includeScreen", false}, {"research", false},
                              {"outputLanguage", "English"}};
    test::ChannelRecorder channel;
    table.dispatch(app.ctx, "assist_stream", {{"request", request}, {"onEvent", QJsonObject{{"__channel", "c"}}}},
                   [channel](const QJsonObject&) { return channel.channel(); }, [settled](CommandResult r) { *settled = std::move(r); });
    answers.push_back(settled);
  }
  // Both requests must have reached the proxy before signing out, or there would be no running
  // answer to stop.
  ASSERT_TRUE(test::waitUntil([&] { return app.proxy.requestCount() == 2; }));
  EXPECT_TRUE(test::invoke(table, app.ctx, "auth_set_token", {{"token", ""}}).ok());
  for (const auto& settled : answers) {
    ASSERT_TRUE(test::waitUntil([&] { return settled->has_value(); }));
    EXPECT_EQ((*settled)->error(), QStringLiteral("Answer stopped."));
  }
  EXPECT_TRUE(test::waitUntil([&] { return app.proxy.clientDrops() == 2; })) << "their HTTP exchanges are closed";
  EXPECT_TRUE(app.state.running_answers.get().empty());
  EXPECT_EQ(app.state.auth_token.get(), std::nullopt);
}

}  // namespace
}  // namespace korvel
