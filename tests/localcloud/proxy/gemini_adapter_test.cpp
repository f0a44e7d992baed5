// The Gemini adapter against a scripted server: the request follows Google's
// streamGenerateContent shape with the key in a header, and candidate parts become events.
#include <gtest/gtest.h>

#include "proxy_fixture.h"
#include "scripted_model_server.h"

namespace localcloud::test {
namespace {

// Sends one research request through the proxy to a scripted Gemini server, then checks both
// directions: the events the client gets back and the request the server recorded. The two
// candidate chunks must join into one answer that ends properly. The client's parts must reach the
// server unchanged as contents.
TEST(GeminiAdapter, SendsContentsAsTheyAreAndStreamsCandidateText) {
  // Events end in CRLF pairs here, so the stream parser must accept those as well as bare
  // newlines.
  const QByteArray part1 = R"(data: {"candidates":[{"content":{"parts":[{"text":"Hi "}],"role":"model"}}]})" "\r\n\r\n";
  const QByteArray part2 = R"(data: {"candidates":[{"content":{"parts":[{"text":"there"}],"role":"model"}}]})" "\r\n\r\n";
  ScriptedModelServer model({200, "OK", "text/event-stream", {part1, part2}});
  proxy::ModelSettings settings;
  settings.provider = proxy::ModelProvider::Gemini;
  settings.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(model.port()));
  settings.model = "gemini-test";
  settings.apiKey = "AIza-user-key";
  ProxyFixture proxy(settings);

  const QJsonArray parts{content("user", {textPart("Find the news")})};
  const ProxyReply reply = proxy.post(QJsonObject{{"op", "research"}, {"parts", parts}, {"systemInstruction", "Cite."}});
  EXPECT_EQ(reply.text(), "Hi there");
  EXPECT_TRUE(reply.done());

  ASSERT_EQ(model.requests.size(), 1u);
  const RecordedRequest& sent = model.requests.front();
  EXPECT_EQ(sent.target, "/v1beta/models/gemini-test:streamGenerateContent?alt=sse");
  EXPECT_EQ(sent.headers.value("x-goog-api-key"), "AIza-user-key");
  EXPECT_FALSE(sent.target.contains("AIza"));
  // Compared as a whole object, so an extra field fails too. Key order does not matter.
  const QJsonObject expected{
      {"contents", parts},
      {"systemInstruction", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "Cite."}}}}}},
      {"tools", QJsonArray{QJsonObject{{"google_search", QJsonObject{}}}}},
  };
  EXPECT_EQ(sent.json(), expected) << sent.body.toStdString();
}

}  // namespace
}  // namespace localcloud::test
