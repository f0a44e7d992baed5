// Live transcription by an OpenAI-compatible transcription server: a scripted one on loopback
// answers each utterance; its failures reach the live client as an error and a closed socket.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "live/remote_transcriber.h"
#include "live_client.h"
#include "server/local_cloud.h"

namespace localcloud::test {
namespace {

// One HTTP exchange per connection; answers in the order given.
class ScriptedTranscriptionServer {
 public:
  // delayMs holds the reply back after the request has been read in full.
  struct Answer {
    int status;
    QByteArray body;
    int delayMs = 0;
  };
  // The reply is picked by the number of requests recorded so far. A test that sets new answers
  // must clear requests too, or the script resumes in the middle.
  std::vector<Answer> answers;
  std::vector<QByteArray> requests;

  ScriptedTranscriptionServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // TCP may deliver a request in several pieces. This buffer gathers them for one connection
        // and lives as long as the handler that holds it.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
          if (headerEnd < 0) return;
          // Only this copy is lower-cased, to find the header whatever its case; the recorded
          // request keeps its original bytes.
          const QByteArray head = buffer->left(headerEnd).toLower();
          const qsizetype at = head.indexOf("content-length:");
          // 15 is the length of "content-length:", so the value runs from there to the line's end.
          // Without the header the body counts as empty.
          const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
          // The 4 is the blank line after the headers. Until the whole body is there, the handler
          // returns and waits for more data.
          if (buffer->size() < headerEnd + 4 + length) return;
          requests.push_back(*buffer);
          // The request is already recorded, so the first one has size 1 and takes answers[0].
          // Requests beyond the script get a 200 with an empty text.
          const Answer answer = requests.size() <= answers.size() ? answers[requests.size() - 1] : Answer{200, R"({"text":""})"};
          // The socket is the timer's context, so no reply is written if it is destroyed during
          // the delay. The answer is captured by value because a test may replace the script
          // meanwhile.
          QTimer::singleShot(answer.delayMs, socket, [socket, answer] {
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body);
            // Qt sends what is still waiting to be written before it closes the connection, so the
            // reply is not cut off.
            socket->disconnectFromHost();
          });
        });
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// Empty on a missing tool or a failed run, which SetUp turns into a skipped test.
QByteArray speech(const QString& sentence, const QString& dir) {
  if (QStandardPaths::findExecutable("flite").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty()) return {};
  const QString wav = dir + "/s.wav", raw = dir + "/s.raw";
  if (QProcess::execute("flite", {"-voice", "kal", "-t", sentence, "-o", wav}) != 0) return {};
  if (QProcess::execute("sox", {"-D", wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", raw}) != 0) return {};
  QFile file(raw);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RemoteTranscription : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    audio_ = speech("Please send me the report by Friday.", dir_.path());
    if (audio_.isEmpty()) GTEST_SKIP() << "flite and sox are needed";
    const QByteArray pause(16000 * 2, '\0');
    // Silence on both sides of the sentence makes two separate utterances of one recording, and so
    // two requests to the server.
    audio_ = pause + audio_ + pause + audio_ + pause;
    qputenv("KORVEL_ASR_PROVIDER", "openai");
    qputenv("KORVEL_ASR_BASE_URL", server_.baseUrl().toUtf8());
    qputenv("KORVEL_ASR_MODEL", "whisper-local");
    qputenv("KORVEL_ASR_API_KEY", "asr-key");
    // Short enough for the slow case, whose answer takes 4000 ms, to run into it.
    qputenv("KORVEL_ASR_TIMEOUT_MS", "1500");
    LocalCloudSettings settings;
    settings.dataDir = dir_.path();
    cloud_ = std::make_unique<LocalCloud>(settings);
    auto port = cloud_->start();
    ASSERT_TRUE(port) << port.error().toStdString();
  }
  void TearDown() override {
    // The variables belong to the whole process; left set, they would send later tests to a server
    // that has gone. GoogleTest also runs this after a skip in SetUp.
    for (const char* name : {"KORVEL_ASR_PROVIDER", "KORVEL_ASR_BASE_URL", "KORVEL_ASR_MODEL", "KORVEL_ASR_API_KEY", "KORVEL_ASR_TIMEOUT_MS"}) qunsetenv(name);
  }
  // Each call takes a lease for a new user: user-1, then user-2. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<LiveClient> connect() {
    const auto lease = cloud_->leases().create("user-" + QString::number(++users_), "gemini-live-local", "en");
    auto client = std::make_unique<LiveClient>(LiveClient::withToken(cloud_->endpoints().liveUrl, lease->token));
    EXPECT_TRUE(client->waitOpen());
    EXPECT_TRUE(client->setUp());
    return client;
  }
  // A negative count means the whole recording. The stream end is sent in either case.
  void sendAll(LiveClient& client, qsizetype bytes = -1) {
    const qsizetype end = bytes < 0 ? audio_.size() : std::min(bytes, audio_.size());
    // 640 bytes are 20 ms. The inner limit keeps the last chunk from running past end when only a
    // part is wanted.
    for (qsizetype offset = 0; offset < end; offset += 640) client.sendAudio(audio_.mid(offset, std::min<qsizetype>(640, end - offset)));
    client.send(QJsonObject{{"realtimeInput", QJsonObject{{"audioStreamEnd", true}}}});
  }

  QTemporaryDir dir_;
  QByteArray audio_;
  // Declared before cloud_, so it outlives the cloud that sends requests to it.
  ScriptedTranscriptionServer server_;
  std::unique_ptr<LocalCloud> cloud_;
  int users_ = 0;
};

TEST_F(RemoteTranscription, EachUtteranceGoesToTheServerAsAWavFileAndComesBackInOrder) {
  // The first answer is held for 300 ms and the second is not, so fragments passed on in order of
  // arrival could come out swapped. The spaces around the first text must be gone from the
  // fragment.
  server_.answers = {{200, R"({"text":" Please send me the report by Friday. "})", 300}, {200, R"({"text":"Again, by Friday."})"}};
  auto client = connect();
  sendAll(*client);
  ASSERT_TRUE(korvel::test::waitUntil([&] { return client->turnComplete() || client->closed; }, 20000));
  EXPECT_EQ(client->fragments(), (QStringList{"Please send me the report by Friday.", "Again, by Friday."}));
  // Exactly two: the silence around the sentences must not cause requests of its own.
  ASSERT_EQ(server_.requests.size(), 2u);
  const QByteArray& request = server_.requests.front();
  EXPECT_TRUE(request.startsWith("POST /v1/audio/transcriptions HTTP/1.1\r\n"));
  EXPECT_TRUE(request.contains("Authorization: Bearer asr-key\r\n"));
  EXPECT_TRUE(request.contains("filename=\"speech.wav\""));
  EXPECT_TRUE(request.contains("RIFF") && request.contains("WAVEfmt "));
  EXPECT_TRUE(request.contains("whisper-local"));
  EXPECT_FALSE(client->closed);
}

TEST_F(RemoteTranscription, ServerFailuresReachTheClientAsAnErrorAndACloseWithTheReason) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* reason;
  };
  // The last case changes the environment after the cloud has started and counts on the next
  // connection to use the new address. The slow case expects "1 s" for the timeout of 1500 ms.
  const std::vector<Case> cases = {
      {"4xx", [&] { server_.answers = {{401, R"({"error":{"message":"bad key"}})"}}; }, "answered 401: bad key"},
      {"5xx", [&] { server_.answers = {{503, "busy"}}; }, "answered 503"},
      {"slow", [&] { server_.answers = {{200, R"({"text":"late"})", 4000}}; }, "did not answer within 1 s"},
      {"unreachable", [&] { qputenv("KORVEL_ASR_BASE_URL", "http://127.0.0.1:1/v1"); }, "could not be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the server's script back to its first answer.
    server_.requests.clear();
    c.arrange();
    auto client = connect();
    // Two seconds, ended by audioStreamEnd: the server fails with all audio read. Closing with
    // unread audio in the kernel's buffer makes TCP reset the connection, and the reset throws
    // away the error message before the client reads it.
    sendAll(*client, 2 * 16000 * 2);
    ASSERT_TRUE(korvel::test::waitUntil([&] { return client->closed; }, 20000));
    ASSERT_FALSE(client->messages.empty());
    const QString message = client->messages.back().value("error").toObject().value("message").toString();
    EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
    // The error text goes to the client, so it must not carry the API key.
    EXPECT_FALSE(message.contains("asr-key"));
    EXPECT_TRUE(client->fragments().isEmpty());
  }
}

TEST_F(RemoteTranscription, AFailureWhileTheClientIsStillStreamingReachesIt) {
  // The client streams at five times real time and stops only when told of the failure, as the
  // app does: the server must not close with its audio unread (a reset would drop the error).
  server_.answers = {{503, "busy"}};
  auto client = connect();
  const auto failedOrClosed = [&] {
    return client->closed || (!client->messages.empty() && client->messages.back().contains("error"));
  };
  QElapsedTimer clock;
  clock.start();
  qsizetype offset = 0;
  while (!failedOrClosed() && clock.elapsed() < 20000) {
    // Five chunks of 20 ms for each 20 ms wait make the five-fold speed. The offset wraps round,
    // so the audio does not run out before the failure arrives.
    for (int i = 0; i < 5; ++i, offset = (offset + 640) % audio_.size()) client->sendAudio(audio_.mid(offset, 640));
    // The condition stays false, so this is simply a wait of 20 ms.
    korvel::test::waitUntil([] { return false; }, 20);
  }
  ASSERT_TRUE(korvel::test::waitUntil([&] { return client->closed; }, 5000));
  ASSERT_FALSE(client->messages.empty());
  const QString message = client->messages.back().value("error").toObject().value("message").toString();
  EXPECT_TRUE(message.contains("answered 503")) << message.toStdString();
  EXPECT_EQ(client->closeCode, QWebSocketProtocol::CloseCodeBadOperation);
}

// The steps build on one environment: nothing set gives PocketSphinx, a base URL alone selects the
// remote server, and a named provider wins over the URL. Naming openai without a URL is an error,
// and so is an unknown name.
TEST(AsrSettings, ReadsTheProviderLikeTheModelSettings) {
  QProcessEnvironment env;
  EXPECT_EQ(live::AsrSettings::fromEnvironment(env)->provider, live::AsrProvider::PocketSphinx);
  env.insert("KORVEL_ASR_BASE_URL", "http://127.0.0.1:8080/v1");
  EXPECT_EQ(live::AsrSettings::fromEnvironment(env)->provider, live::AsrProvider::OpenAiCompatible);
  env.insert("KORVEL_ASR_PROVIDER", "pocketsphinx");
  EXPECT_EQ(live::AsrSettings::fromEnvironment(env)->provider, live::AsrProvider::PocketSphinx);
  env.insert("KORVEL_ASR_PROVIDER", "openai");
  env.remove("KORVEL_ASR_BASE_URL");
  EXPECT_FALSE(live::AsrSettings::fromEnvironment(env));
  env.insert("KORVEL_ASR_PROVIDER", "whisper");
  EXPECT_FALSE(live::AsrSettings::fromEnvironment(env));
}

}  // namespace
}  // namespace localcloud::test
