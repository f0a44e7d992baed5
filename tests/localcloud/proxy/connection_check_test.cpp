// The connection test of the model settings against stand-in servers on 127.0.0.1: every
// outcome the settings page names (success with the first token's time and whether images are
// taken, a refused connection, TLS, a refused key, an unknown model, a path that is not the
// API root, a reply of another shape, a timeout), for the OpenAI-compatible and Gemini shapes,
// plus the model lists and the transcription test.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTcpServer>

#include "live/transcription_check.h"
#include "proxy/connection_check.h"
#include "scripted_model_server.h"
#include "support/event_loop.h"

namespace localcloud::test {
namespace {

using proxy::ModelProvider;
using proxy::ModelSettings;

// Drives the settings page's checks against scripted replies and compares the failure name, the
// message and, on success, the model, timing and image result. Small builders produce event
// streams and error replies, which the case tables give to ScriptedModelServer as a route or as
// one fixed reply. await() lets a plain test body wait for the coroutines that the checks return.
// Transport errors that are awkward to cause locally are fed to the classifier as a ready-made
// failed QNetworkReply, with no server involved. Text passed to the event builders lands inside a
// JSON string unescaped, so it must already be valid there.
QByteArray openAiDelta(const char* text) {
  return QByteArray(R"(data: {"model":"llama3.2:1b","choices":[{"delta":{"content":")") + text + "\"},\"index\":0}]}\n\n";
}
// The modelVersion here differs from the configured "gemini-2.5-flash" on purpose of the gemini_ok
// row: that row expects "gemini-2.5-flash-001", so the check must report the model the server
// names, not the one in the settings.
QByteArray geminiChunk(const char* text) {
  return QByteArray(R"(data: {"candidates":[{"content":{"parts":[{"text":")") + text +
         R"("}],"role":"model"}}],"modelVersion":"gemini-2.5-flash-001"})" + "\n\n";
}

ScriptedReply streamOf(std::vector<QByteArray> pieces) { return {200, "OK", "text/event-stream", std::move(pieces)}; }
ScriptedReply jsonError(int status, QByteArray reason, QByteArray body) {
  return {status, std::move(reason), "application/json", {std::move(body)}};
}
// A plain substring search over the raw body, so the word "image" in the text of a prompt would
// match as well as an image part.
bool hasImage(const RecordedRequest& r) { return r.body.contains("image"); }

// Blocks until the task has finished and returns its value, so T must be movable. The 20 s limit
// leaves ample room for the 1.5 s and 2 s limits the tests pass to the calls themselves.
template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> result;
  // The lambda captures nothing and takes the task by value, so the task lives in the coroutine's
  // own frame after this statement ends. The result goes out through a reference, which stays
  // valid because await() does not return before the wait is over.
  [](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<> { out = co_await std::move(t); }(std::move(task), result);
  korvel::test::waitUntil([&] { return result.has_value(); }, 20000);
  return std::move(*result);
}

// A port that refuses connections: bound once, then closed.
quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  // Read before close(), because serverPort() returns 0 once the server no longer listens.
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// One row of the outcome table. The members with defaults come last, apart from scheme, so a row
// that expects a failure can stop after messageContains.
struct CheckCase {
  const char* name;
  ModelProvider provider;
  ScriptedModelServer::Route route;  // null: no server (a refused connection)
  QString scheme = "http";
  // Compared with upstreamFailureName(), which gives "ok" for a success.
  QString expectedReason;
  QString messageContains;
  // Three states: true when images were taken, false when the server refused them, and nullopt
  // when the check failed and the question stays open.
  std::optional<bool> images = std::nullopt;
  // Compared only when the check succeeds; failure rows leave it out.
  QString model = "";
};

class ConnectionCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ConnectionCheckTable, NamesTheOutcome) {
  const CheckCase& c = GetParam();
  std::unique_ptr<ScriptedModelServer> server;
  // Every row starts with a refusing port, and a row with a route then replaces it with the port
  // of its live server. A null route therefore ends in a real refused connection.
  quint16 port = closedPort();
  if (c.route) {
    server = std::make_unique<ScriptedModelServer>(c.route);
    port = server->port();
  }
  ModelSettings settings;
  settings.provider = c.provider;
  settings.baseUrl = QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(c.scheme).arg(port).arg(c.provider == ModelProvider::Gemini ? "" : "/v1"));
  settings.model = c.provider == ModelProvider::Gemini ? "gemini-2.5-flash" : "llama3.2:1b";
  settings.apiKey = "sk-test-key";
  QNetworkAccessManager network;
  // The 1500 ms limit is tied to the timeout row, which expects "within 1.5 s" in the message.
  // Change both together.
  const proxy::ConnectionCheck check = await(proxy::checkConnection(settings, &network, 1500));

  EXPECT_EQ(upstreamFailureName(check.outcome.failure), c.expectedReason) << check.outcome.message.toStdString();
  EXPECT_TRUE(check.outcome.message.contains(c.messageContains)) << check.outcome.message.toStdString();
  // Holds for failures too: messages can quote the server's reply or the address, and the key must
  // not slip into either.
  EXPECT_FALSE(check.outcome.message.contains("sk-test-key"));
  // Compares the optionals themselves, so a failed check that still reported true or false for
  // images would not pass.
  EXPECT_EQ(check.imagesAccepted, c.images) << check.imageMessage.toStdString();
  if (check.ok()) {
    EXPECT_EQ(check.model, c.model);
    EXPECT_GE(check.firstTokenMs, 0);
    // Stops the test here if a check succeeds with no server running, since the next line would
    // dereference a null pointer.
    ASSERT_TRUE(server);
    const RecordedRequest& first = server->requests.front();
    // Either header satisfies this, whichever provider the row uses. The lookups use lower-case
    // header names.
    EXPECT_TRUE(first.headers.value("authorization") == "Bearer sk-test-key" ||
                first.headers.value("x-goog-api-key") == "sk-test-key");
    EXPECT_FALSE(first.target.contains("sk-test-key"));  // never in the address
  }
}

// Answers every request alike, with or without an image, so a check that uses this route over http
// must find that images are accepted.
const auto okText = [](const RecordedRequest&) { return streamOf({openAiDelta("OK"), "data: [DONE]\n\n"}); };

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConnectionCheckTable,
    ::testing::Values(
        CheckCase{"openai_ok_with_images", ModelProvider::OpenAiCompatible, okText, "http", "ok", "", true, "llama3.2:1b"},
        CheckCase{"openai_ok_without_images", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest& r) {
                    // Only the request that carries an image is refused. The text request still
                    // succeeds, so the outcome stays "ok" and just the image result becomes false.
                    return hasImage(r) ? jsonError(400, "Bad Request", R"({"error":{"message":"this model does not support images"}})")
                                       : streamOf({openAiDelta("OK")});
                  },
                  "http", "ok", "", false, "llama3.2:1b"},
        CheckCase{"connection_refused", ModelProvider::OpenAiCompatible, nullptr, "http", "refused", "Connection refused"},
        CheckCase{"tls_to_a_plain_server", ModelProvider::OpenAiCompatible, okText, "https", "tls", "TLS"},
        CheckCase{"key_refused_401", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) { return jsonError(401, "Unauthorized", R"({"error":{"message":"Incorrect API key provided"}})"); },
                  "http", "key", "refused the API key (401 Unauthorized): Incorrect API key provided"},
        CheckCase{"key_refused_403", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) { return jsonError(403, "Forbidden", R"({"error":"forbidden"})"); }, "http", "key",
                  "403"},
        CheckCase{"model_unknown_404", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) {
                    // A 404 with a JSON error about the model means an unknown model, while the
                    // row after this one sends a 404 with an HTML page and expects "not_found".
                    // The status alone cannot separate the two.
                    return jsonError(404, "Not Found", R"({"error":{"message":"model \"llama3.2:1b\" not found, try pulling it first"}})");
                  },
                  "http", "model", "does not know the model \"llama3.2:1b\""},
        CheckCase{"path_not_found_404", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) { return ScriptedReply{404, "Not Found", "text/html", {"<h1>Not Found</h1>"}}; },
                  "http", "not_found", "API root"},
        CheckCase{"html_page_is_not_compatible", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) { return ScriptedReply{200, "OK", "text/html", {"<html><body>Router login</body></html>"}}; },
                  "http", "not_compatible", "Router login"},
        CheckCase{"timeout", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) {
                    ScriptedReply slow = streamOf({openAiDelta("late")});
                    // More than three times the 1500 ms the test allows, so the limit runs out
                    // well before the scripted delay does.
                    slow.delayMs = 5000;
                    return slow;
                  },
                  "http", "timeout", "within 1.5 s"},
        CheckCase{"stream_error_event", ModelProvider::OpenAiCompatible,
                  [](const RecordedRequest&) { return streamOf({R"(data: {"error":{"message":"out of memory"}})" "\n\n"}); },
                  "http", "server_error", "out of memory"},
        CheckCase{"gemini_ok", ModelProvider::Gemini, [](const RecordedRequest&) { return streamOf({geminiChunk("OK")}); },
                  "http", "ok", "", true, "gemini-2.5-flash-001"},
        CheckCase{"gemini_key_invalid_400", ModelProvider::Gemini,
                  [](const RecordedRequest&) {
                    // Gemini reports a bad key with status 400 rather than 401 or 403, so the
                    // "key" outcome has to come from the error body.
                    return jsonError(400, "Bad Request",
                                     R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})");
                  },
                  "http", "key", "API key not valid"},
        CheckCase{"gemini_model_unknown_404", ModelProvider::Gemini,
                  [](const RecordedRequest&) {
                    // The server's text names gemini-9 while the row expects "gemini-2.5-flash",
                    // so the message must name the model from the settings and not merely repeat
                    // the reply.
                    return jsonError(404, "Not Found", R"({"error":{"code":404,"message":"models/gemini-9 is not found for API version v1beta"}})");
                  },
                  "http", "model", "gemini-2.5-flash"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A reply that failed before any answer. DNS failures are classified from Qt's error alone:
// a real lookup would leave this machine.
class FailedReply : public QNetworkReply {
 public:
  // The setters are protected in QNetworkReply, which is why a subclass is needed to build a reply
  // in a chosen failed state.
  FailedReply(const QUrl& url, NetworkError error, const QString& text) {
    setUrl(url);
    setError(error, text);
    setFinished(true);
  }
  // Pure virtual in QNetworkReply, so it must exist; there is no transfer to stop.
  void abort() override {}

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

TEST(TransportFailure, NamesTheReasonFromQtsError) {
  // The UnknownNetworkError row expects "tls", so Qt's error code alone does not settle the
  // reason. A handshake with a plain server can surface that way, with the SSL detail only in the
  // text.
  const struct {
    QNetworkReply::NetworkError error;
    const char* url;
    const char* text;
    QString reason;
    QString contains;
  } cases[] = {
      {QNetworkReply::HostNotFoundError, "https://models.example.invalid/v1", "Host models.example.invalid not found", "dns",
       "models.example.invalid could not be found (DNS)"},
      {QNetworkReply::ConnectionRefusedError, "http://127.0.0.1:9/v1", "Connection refused", "refused", "127.0.0.1:9"},
      {QNetworkReply::SslHandshakeFailedError, "https://127.0.0.1:9/v1", "certificate expired", "tls", "certificate expired"},
      {QNetworkReply::UnknownNetworkError, "https://127.0.0.1:9/v1", "error:0A00010B:SSL routines::wrong version number", "tls",
       "wrong version number"},
      {QNetworkReply::RemoteHostClosedError, "http://127.0.0.1:9/v1", "Connection closed", "unreachable", "Connection closed"},
  };
  for (const auto& c : cases) {
    FailedReply reply(QUrl(c.url), c.error, c.text);
    const UpstreamOutcome outcome = transportFailure(reply, false, 20000);
    EXPECT_EQ(upstreamFailureName(outcome.failure), c.reason) << c.url << " " << c.text;
    EXPECT_TRUE(outcome.message.contains(c.contains)) << outcome.message.toStdString();
  }
}

TEST(ModelLists, ReadTheServersOwnList) {
  ScriptedModelServer openAi([](const RecordedRequest& r) {
    // Answers just this method and path, so a wrongly joined address gets a 404 and the list
    // comparison fails.
    if (r.method == "GET" && r.target == "/v1/models")
      return ScriptedReply{200, "OK", "application/json", {R"({"object":"list","data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:1b"}]})"}};
    return jsonError(404, "Not Found", "{}");
  });
  ScriptedModelServer gemini([](const RecordedRequest& r) {
    // The route checks the key itself: the same server serves the list for "g-key" and a 403 for
    // "wrong".
    if (r.method == "GET" && r.target == "/v1beta/models" && r.headers.value("x-goog-api-key") == "g-key")
      return ScriptedReply{200, "OK", "application/json",
                           {R"({"models":[{"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]},)"
                            R"({"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]}]})"}};
    return jsonError(403, "Forbidden", R"({"error":{"message":"no"}})");
  });
  QNetworkAccessManager network;
  ModelSettings settings;
  settings.provider = ModelProvider::OpenAiCompatible;
  settings.baseUrl = QUrl(openAi.baseUrl());
  auto list = await(proxy::listModels(settings, &network, 2000));
  // The server lists qwen2.5:7b first, so this also requires the result to be sorted.
  EXPECT_EQ(list.models, (QStringList{"llama3.2:1b", "qwen2.5:7b"}));

  settings.provider = ModelProvider::Gemini;
  // The base has no path, yet the route expects /v1beta/models, so listModels() must add the
  // version segment for Gemini. The expected name also lacks the server's "models/" prefix.
  settings.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(gemini.port()));
  settings.apiKey = "g-key";
  list = await(proxy::listModels(settings, &network, 2000));
  EXPECT_EQ(list.models, QStringList{"gemini-2.5-flash"});  // the embedding model cannot answer

  settings.apiKey = "wrong";
  list = await(proxy::listModels(settings, &network, 2000));
  EXPECT_EQ(upstreamFailureName(list.outcome.failure), "key");
  EXPECT_TRUE(list.models.isEmpty());
}

std::vector<int16_t> tone() {
  std::vector<int16_t> samples(16000);
  // A sawtooth that repeats every 40 samples, from -8000 up to 39 * 400 - 8000 = 7600. The
  // arithmetic is unsigned and wraps for the first 20 steps; the cast to int16_t brings back the
  // negative value, so step 0 gives -8000.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 40) * 400 - 8000);
  return samples;
}

struct TranscriptionCase {
  const char* name;
  ScriptedReply reply;
  QString expectedReason;
  // Looked for in the transcribed text when the check succeeds and in the failure message
  // otherwise.
  QString textOrMessage;
};

class TranscriptionCheckTable : public ::testing::TestWithParam<TranscriptionCase> {};

TEST_P(TranscriptionCheckTable, NamesTheOutcome) {
  const TranscriptionCase& c = GetParam();
  ScriptedModelServer server(c.reply);
  live::AsrSettings settings;
  settings.provider = live::AsrProvider::OpenAiCompatible;
  settings.baseUrl = QUrl(server.baseUrl());
  settings.model = "whisper-1";
  settings.apiKey = "asr-key";
  QNetworkAccessManager network;
  const live::TranscriptionCheck check = await(live::checkTranscription(settings, tone(), &network, 1500));
  EXPECT_EQ(upstreamFailureName(check.outcome.failure), c.expectedReason) << check.outcome.message.toStdString();
  EXPECT_TRUE((check.ok() ? check.text : check.outcome.message).contains(c.textOrMessage))
      << check.text.toStdString() << " / " << check.outcome.message.toStdString();
  // An assertion rather than an expectation, because the lines below index the first request. It
  // also rules out a retry after a failure.
  ASSERT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(server.requests[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(server.requests[0].headers.value("authorization"), "Bearer asr-key");
  EXPECT_TRUE(server.requests[0].body.contains("RIFF"));  // the clip went as a WAV file
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TranscriptionCheckTable,
    ::testing::Values(
        TranscriptionCase{"heard", {200, "OK", "application/json", {R"({"text":" Testing the transcription. "})"}}, "ok",
                          "Testing the transcription."},
        TranscriptionCase{"key_refused", jsonError(401, "Unauthorized", R"({"error":{"message":"bad key"}})"), "key", "bad key"},
        TranscriptionCase{"not_compatible", {200, "OK", "text/html", {"<html>welcome</html>"}}, "not_compatible", "welcome"}),
    [](const ::testing::TestParamInfo<TranscriptionCase>& info) { return std::string(info.param.name); });

TEST(SpeechClip, WavFilesRoundTripAndOtherFormatsAreRefused) {
  // Zero, both signs and both ends of the 16-bit range, so a mistake in byte order, sign or
  // clipping would change at least one value.
  const std::vector<int16_t> samples{0, 1, -1, 32767, -32768};
  auto back = live::samplesOfWav(live::wavFile(samples));
  ASSERT_TRUE(back) << back.error().toStdString();
  EXPECT_EQ(*back, samples);
  QByteArray stereo = live::wavFile(samples);
  // Offset 22 holds the low byte of the little-endian channel count in a standard WAV header, so
  // the file now claims two channels while the rest is unchanged.
  stereo[22] = 2;  // channels
  EXPECT_FALSE(live::samplesOfWav(stereo));
  // Starts with the right tag but has no valid header behind it, so matching the tag alone is not
  // enough.
  EXPECT_FALSE(live::samplesOfWav("RIFF not really"));
}

}  // namespace
}  // namespace localcloud::test
