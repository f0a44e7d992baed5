// The OpenAI-compatible adapter against a scripted model server on 127.0.0.1, through the
// proxy endpoint: how the request is mapped, how streamed deltas become events, and how
// upstream failures (mid-stream included) become an `error` event.
#include <gtest/gtest.h>

#include "proxy_fixture.h"
#include "scripted_model_server.h"

namespace localcloud::test {
namespace {

// Puts the proxy between a test client and a scripted OpenAI-compatible server, so each test can
// look at both sides of the adapter. A request posted to the proxy is recorded by the server in
// its mapped form, and the server's scripted deltas come back to the client as events or, for JSON
// ops, as one text. Failures follow the same path: a stream reports them in an event, a JSON op in
// its status. The scripted server must exist before the proxy, whose settings need its address.
proxy::ModelSettings openAi(const QString& baseUrl) {
  proxy::ModelSettings settings;
  settings.provider = proxy::ModelProvider::OpenAiCompatible;
  settings.baseUrl = QUrl(baseUrl);
  settings.model = "llama3.2";
  settings.apiKey = "sk-local-123";
  settings.requestTimeoutMs = 5000;
  return settings;
}

// The text is spliced into a JSON string without escaping, so quotes in it must arrive already
// escaped, as the JSON op test does.
QByteArray delta(const char* text) {
  return QByteArray(R"(data: {"choices":[{"delta":{"content":")") + text + "\"},\"index\":0}]}\n\n";
}

// The smallest valid streaming request, shared by the tests that care only about what comes back.
const QJsonObject kChat{{"op", "chat"}, {"parts", QJsonArray{content("user", {textPart("hi")})}}};

TEST(OpenAiAdapter, MapsTheProxyRequestToAChatCompletion) {
  ScriptedModelServer model({200, "OK", "text/event-stream", {delta("ok"), "data: [DONE]\n\n"}});
  ProxyFixture proxy(openAi(model.baseUrl()));
  const QString image = QString::fromLatin1(QByteArray("png bytes").toBase64());
  const QJsonArray parts{
      content("user", {textPart("What is this?")}),
      content("model", {textPart("A chart.")}),
      content("user", {textPart("QUESTION:\nAnd now?"),
                       QJsonObject{{"inlineData", QJsonObject{{"data", image}, {"mimeType", "image/png"}}}}}),
  };
  const ProxyReply reply = proxy.post(QJsonObject{{"op", "image"}, {"parts", parts}, {"systemInstruction", "Be exact."}});
  EXPECT_EQ(reply.text(), "ok");

  ASSERT_EQ(model.requests.size(), 1u);
  const RecordedRequest& sent = model.requests.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.headers.value("authorization"), "Bearer sk-local-123");
  const QJsonObject body = sent.json();
  EXPECT_EQ(body.value("model").toString(), "llama3.2");
  EXPECT_TRUE(body.value("stream").toBool());
  // The system instruction becomes the first message and the role "model" becomes "assistant". A
  // turn with text alone keeps a plain string as content; the one with an image needs an array of
  // typed parts, with the image as a data URL.
  const QJsonArray expected{
      QJsonObject{{"content", "Be exact."}, {"role", "system"}},
      QJsonObject{{"content", "What is this?"}, {"role", "user"}},
      QJsonObject{{"content", "A chart."}, {"role", "assistant"}},
      QJsonObject{{"content", QJsonArray{QJsonObject{{"text", "QUESTION:\nAnd now?"}, {"type", "text"}},
                                         QJsonObject{{"image_url", QJsonObject{{"url", "data:image/png;base64," + image}}},
                                                     {"type", "image_url"}}}},
                  {"role", "user"}},
  };
  EXPECT_EQ(body.value("messages").toArray(), expected) << QJsonDocument(body).toJson().toStdString();
}

TEST(OpenAiAdapter, StreamsDeltasAsTheyArriveWhateverTheChunking) {
  // The first event carries just a role and the one before [DONE] an empty delta. Neither has
  // text, so neither may produce an event for the client.
  const QByteArray whole = QByteArray(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})") + "\n\n" +
                           delta("Hel") + delta("lo, ") + delta("world!") +
                           R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" + "\n\n" + "data: [DONE]\n\n";
  struct Case {
    const char* name;
    std::vector<QByteArray> pieces;
  };
  // The split row cuts at bytes 7, 67 and 119, which fall inside the role event, the "Hel" event
  // and the "lo, " event. The last row drops the two closing newlines, so [DONE] must count even
  // when the stream ends without a blank line. Each row must give the same events.
  std::vector<Case> cases = {
      {"one piece", {whole}},
      {"split inside events and separators", {whole.left(7), whole.mid(7, 60), whole.mid(67, 52), whole.mid(119)}},
      {"CRLF line endings", {QByteArray(whole).replace("\n", "\r\n")}},
      {"no final blank line", {whole.left(whole.size() - 2)}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModelServer model({200, "OK", "text/event-stream", c.pieces});
    ProxyFixture proxy(openAi(model.baseUrl()));
    const ProxyReply reply = proxy.post(kChat);
    QList<QByteArray> events;
    ASSERT_TRUE(reply.wellFormedEvents(&events)) << reply.body.toStdString();
    const QList<QByteArray> expected{R"({"t":"Hel"})", R"({"t":"lo, "})", R"({"t":"world!"})", "[DONE]"};
    EXPECT_EQ(events, expected);
  }
}

TEST(OpenAiAdapter, UpstreamFailuresBecomeAnErrorEvent) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    // The text that arrived before the failure; it must still reach the client.
    QString text;
    // Every one of these fragments must appear in the error text.
    std::vector<const char*> inError;
  };
  std::vector<Case> cases = {
      {"error event mid-stream",
       {200, "OK", "text/event-stream",
        {delta("Hel"), R"(data: {"error":{"message":"model crashed","type":"server_error"}})" "\n\n"}},
       "Hel",
       {"model crashed"}},
      {"connection dropped mid-stream",
       {200, "OK", "text/event-stream", {delta("Hel"), delta("lo")}, 5, true},
       "Hello",
       {"broke off"}},
      {"rate limited",
       {429, "Too Many Requests", "application/json", {R"({"error":{"message":"slow down"}})"}},
       "",
       {"429", "Too Many Requests", "slow down"}},
      {"plain-text server error",
       {500, "Internal Server Error", "text/plain", {"out of memory"}},
       "",
       {"500", "out of memory"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModelServer model(c.reply);
    ProxyFixture proxy(openAi(model.baseUrl()));
    const ProxyReply reply = proxy.post(kChat);
    // The proxy answers 200 even when the model server said 429 or 500, because a streaming op
    // reports upstream failures inside the event stream.
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(reply.wellFormedEvents()) << reply.body.toStdString();
    EXPECT_EQ(reply.text(), c.text);
    for (const char* needle : c.inError) EXPECT_TRUE(reply.error().contains(needle)) << reply.error().toStdString();
    // The end marker follows an error as well, so a client can wait for it in every case.
    EXPECT_TRUE(reply.done());
  }
}

TEST(OpenAiAdapter, UnreachableServerFailsStreamsWithAnEventAndJsonOpsWithAStatus) {
  quint16 closedPort = 0;
  {
    // The probe's destructor closes the port at the end of this block, leaving a number on which
    // nothing listens. The port is copied out first.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    closedPort = probe.serverPort();
  }
  ProxyFixture proxy(openAi(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort)));
  const ProxyReply stream = proxy.post(kChat);
  EXPECT_TRUE(stream.error().contains("could not be reached")) << stream.body.toStdString();
  EXPECT_TRUE(stream.text().isEmpty());

  const ProxyReply json = proxy.post(QJsonObject{{"op", "suggestions"}, {"parts", QJsonArray{textPart("Q: x")}}});
  // A JSON op has sent nothing before the model call fails, so its failure can still set the HTTP
  // status, unlike the stream above.
  EXPECT_EQ(json.status, 502);
  EXPECT_TRUE(json.json().value("error").toString().contains("could not be reached")) << json.body.toStdString();
}

TEST(OpenAiAdapter, JsonOpsGatherTheStreamIntoOneText) {
  // The escaped quotes become plain ones when each delta is decoded, and the two pieces then join
  // into [{"label":"A"}].
  ScriptedModelServer model({200, "OK", "text/event-stream", {delta("[{\\\"label\\\":"), delta("\\\"A\\\"}]"), "data: [DONE]\n\n"}});
  ProxyFixture proxy(openAi(model.baseUrl()));
  const ProxyReply reply = proxy.post(QJsonObject{{"op", "suggestions"}, {"parts", QJsonArray{textPart("Q: x")}}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), (QJsonObject{{"text", R"([{"label":"A"}])"}}));
  ASSERT_EQ(model.requests.size(), 1u);
  // Parts sent without a role become a single user message, and no system message appears when the
  // request has no instruction.
  EXPECT_EQ(model.requests.front().json().value("messages").toArray(),
            (QJsonArray{QJsonObject{{"content", "Q: x"}, {"role", "user"}}}));
}

TEST(OpenAiAdapter, AClientThatLeavesStopsTheModelCall) {
  // Forty pieces at 100 ms each keep the model busy long after the client has gone.
  ScriptedReply slow{200, "OK", "text/event-stream", std::vector<QByteArray>(40, delta("word ")), 100};
  ScriptedModelServer model(slow);
  ProxyFixture proxy(openAi(model.baseUrl()));
  QNetworkReply* reply = proxy.start("POST", QJsonDocument(kChat).toJson(), proxy.token());
  // Waits for the first bytes so that the model call is surely under way; aborting earlier might
  // cancel the request before the proxy had called the model.
  ASSERT_TRUE(korvel::test::waitUntil([&] { return reply->bytesAvailable() > 0; }));
  reply->abort();
  reply->deleteLater();
  // The whole script takes 4 s; the proxy must hang up on the model well before that.
  EXPECT_TRUE(korvel::test::waitUntil([&] { return model.disconnects > 0; }, 1500));
}

}  // namespace
}  // namespace localcloud::test
