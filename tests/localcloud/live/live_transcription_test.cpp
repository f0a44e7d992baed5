// Live transcription end to end: flite speech as 16 kHz PCM in 20 ms chunks over the socket of
// the running local services comes back as transcript fragments, and audioStreamEnd ends the turn.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "live_client.h"
#include "server/local_cloud.h"

namespace localcloud::test {
namespace {

// Starts a whole LocalCloud on a temporary directory and drives its live socket as a client would.
// Leases come straight from the cloud's lease store, and their token goes into the URL of the
// connection. Two tests speak these sentences through flite and sox, stream the PCM, and score the
// returned words against the text by edit distance. The others check who may hold a socket, when
// it is closed, and with which code and reason.
const QStringList kSentences = {"The weather is nice today.", "Please send me the report by Friday.",
                                "What time does the meeting start?", "We should review the budget next week."};
constexpr int kSampleRate = 16000;
// 16000 / 50 = 320 samples, times 2 bytes = 640 bytes a chunk.
constexpr int kChunkBytes = kSampleRate / 50 * 2;  // 20 ms of 16-bit mono

// One sentence spoken by flite's 16 kHz voice, as raw little-endian PCM (sox without dither,
// so the bytes are the same on every run).
QByteArray speak(const QString& sentence, const QString& dir, QString* error) {
  // Both files are overwritten by the next call, which does no harm because the PCM is returned as
  // bytes and not as a path.
  const QString wav = dir + "/speech.wav";
  const QString raw = dir + "/speech.raw";
  // The order matters: sox reads the WAV file that flite has just written.
  for (const auto& [program, args] : std::vector<std::pair<QString, QStringList>>{
           {"flite", {"-voice", "rms", "-t", sentence, "-o", wav}},
           {"sox", {"-D", wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", raw}}}) {
    if (QStandardPaths::findExecutable(program).isEmpty()) {
      *error = program + " is not installed (scripts/bootstrap installs it)";
      return {};
    }
    QProcess process;
    process.start(program, args);
    // waitForFinished is also false when the program could not start or ran past 30 s, so a hung
    // tool ends as an error text and an empty result.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
      *error = program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError());
      return {};
    }
  }
  QFile file(raw);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// Lower-casing comes first because the pattern keeps only a to z, apostrophes and spaces. "Please
// send me the report by Friday." becomes seven plain words, and runs of spaces leave no empty
// ones, so punctuation and capitals do not count as errors.
QStringList words(const QString& text) {
  return text.toLower().remove(QRegularExpression("[^a-z' ]")).split(' ', Qt::SkipEmptyParts);
}

// 1 − (substitutions + deletions + insertions) / reference words.
double wordAccuracy(const QStringList& reference, const QStringList& heard) {
  // d[i][j] is the fewest edits that turn the first i reference words into the first j heard
  // words. For "the weather is nice" heard as "the whether is nice" the last cell is 1, which
  // gives 1 - 1/4 = 0.75.
  std::vector<std::vector<int>> d(reference.size() + 1, std::vector<int>(heard.size() + 1));
  // Against nothing heard, i reference words cost i deletions; the next line does the same for
  // insertions against an empty reference.
  for (qsizetype i = 0; i <= reference.size(); ++i) d[i][0] = int(i);
  for (qsizetype j = 0; j <= heard.size(); ++j) d[0][j] = int(j);
  for (qsizetype i = 1; i <= reference.size(); ++i) {
    for (qsizetype j = 1; j <= heard.size(); ++j) {
      // The three candidates are a missed word, an extra word, and a pair that costs nothing if
      // equal and 1 if substituted.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
    }
  }
  // The reference must not be empty, since its length is the divisor. The result can fall below
  // zero: two reference words against five wrong ones give 1 - 5/2 = -1.5.
  return 1.0 - double(d[reference.size()][heard.size()]) / double(reference.size());
}

class LiveTranscription : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    LocalCloudSettings settings;
    settings.dataDir = dir_.path();
    cloud_ = std::make_unique<LocalCloud>(settings);
    // The live URL is taken from endpoints() only after this has succeeded.
    auto port = cloud_->start();
    ASSERT_TRUE(port) << port.error().toStdString();
  }
  QUrl urlFor(const QByteArray& token) const { return LiveClient::withToken(cloud_->endpoints().liveUrl, token); }

  // Declared before cloud_, so the cloud is destroyed first, while its data directory still
  // exists.
  QTemporaryDir dir_;
  std::unique_ptr<LocalCloud> cloud_;
};

TEST_F(LiveTranscription, SpokenSentencesComeBackAsFragmentsAndTheStreamEndCompletesTheTurn) {
  QString error;
  QByteArray audio;
  for (const QString& sentence : kSentences) {
    const QByteArray speech = speak(sentence, dir_.path(), &error);
    ASSERT_FALSE(speech.isEmpty()) << error.toStdString();
    audio += speech + QByteArray(kSampleRate * 2 * 7 / 10, '\0');  // a 0.7 s pause after each sentence
  }
  // Two bytes a sample at 16000 samples a second: 32000 bytes are one second.
  const double audioSeconds = audio.size() / double(2 * kSampleRate);

  const auto lease = cloud_->leases().create("user-1", "gemini-live-local", "en");
  ASSERT_TRUE(lease);
  LiveClient client(urlFor(lease->token));
  ASSERT_TRUE(client.waitOpen());
  ASSERT_TRUE(client.setUp());

  // Started before the first chunk, so the real-time factor covers sending, recognition and the
  // wait for turnComplete.
  QElapsedTimer clock;
  clock.start();
  // The chunks are sent without pacing, so the time measured is not tied to the length of the
  // speech. The last chunk may be shorter, as mid() stops at the end of the audio.
  for (qsizetype offset = 0; offset < audio.size(); offset += kChunkBytes) client.sendAudio(audio.mid(offset, kChunkBytes));
  // Sentences are transcribed while the stream is still open, at the pauses between them.
  ASSERT_TRUE(korvel::test::waitUntil([&] { return !client.fragments().isEmpty() || client.closed; }, 60000))
      << "no fragment before the end of the audio";
  // Counted before audioStreamEnd goes out, so these fragments owe nothing to the end of the
  // stream.
  const qsizetype beforeEnd = client.fragments().size();
  client.send(QJsonObject{{"realtimeInput", QJsonObject{{"audioStreamEnd", true}}}});
  // Waiting for a close as well ends the wait early when the session fails; the assertion below
  // then prints the close reason.
  ASSERT_TRUE(korvel::test::waitUntil([&] { return client.turnComplete() || client.closed; }, 60000));
  const double seconds = clock.elapsed() / 1000.0;
  ASSERT_TRUE(client.turnComplete()) << client.closeReason.toStdString();

  const QStringList reference = words(kSentences.join(' '));
  const QStringList heard = words(client.fragments().join(' '));
  const double accuracy = wordAccuracy(reference, heard);
  std::printf("[live] heard: %s\n", qPrintable(client.fragments().join(" | ")));
  std::printf("[live] word accuracy %.2f over %lld words; real-time factor %.2f (%.1f s of audio in %.1f s, first "
              "use of the model included); %lld of %lld fragments before the stream end\n",
              accuracy, static_cast<long long>(reference.size()), seconds / audioSeconds, audioSeconds, seconds,
              static_cast<long long>(beforeEnd), static_cast<long long>(client.fragments().size()));
  RecordProperty("word_accuracy", QString::number(accuracy, 'f', 2).toStdString());
  RecordProperty("real_time_factor", QString::number(seconds / audioSeconds, 'f', 2).toStdString());
  // The four sentences have 25 words, so six edits still pass (1 - 6/25 = 0.76) and seven do not
  // (0.72).
  EXPECT_GE(accuracy, 0.75);
  EXPECT_GE(client.fragments().size(), 2);
  // The test joins fragments with a single space, so they must not bring spaces of their own at
  // either end.
  for (const QString& fragment : client.fragments()) EXPECT_EQ(fragment, fragment.trimmed());
  EXPECT_FALSE(client.closed);
}

// The microphone and the call on one connection: each stream is recognised apart and its
// fragments name it; the stream end completes the turn once both recognisers are done.
TEST_F(LiveTranscription, NamedStreamsAreRecognisedApartAndTheirFragmentsSayWhich) {
  QString error;
  // 32000 zero bytes, one second of silence.
  const QByteArray pause(kSampleRate * 2, '\0');
  QByteArray microphone, system;
  for (int i = 0; i < kSentences.size(); ++i) {
    const QByteArray speech = speak(kSentences[i], dir_.path(), &error);
    ASSERT_FALSE(speech.isEmpty()) << error.toStdString();
    // One side at a time, like a conversation: the other stream is quiet meanwhile.
    const QByteArray quiet(speech.size(), '\0');
    // Sentences 0 and 2 go to the microphone, 1 and 3 to the system stream. The silence is as long
    // as the speech it stands opposite, so both buffers keep the same length and one offset can
    // serve both in the loop below.
    microphone += (i % 2 == 0 ? speech : quiet) + pause;
    system += (i % 2 == 0 ? quiet : speech) + pause;
  }

  const auto lease = cloud_->leases().create("user-1", "gemini-live-local", "en");
  ASSERT_TRUE(lease);
  LiveClient client(urlFor(lease->token));
  ASSERT_TRUE(client.waitOpen());
  ASSERT_TRUE(client.setUp());
  for (qsizetype offset = 0; offset < microphone.size(); offset += kChunkBytes) {
    client.sendAudio(microphone.mid(offset, kChunkBytes), "microphone");
    client.sendAudio(system.mid(offset, kChunkBytes), "system");
  }
  // One end message without a stream name ends both streams.
  client.send(QJsonObject{{"realtimeInput", QJsonObject{{"audioStreamEnd", true}}}});
  ASSERT_TRUE(korvel::test::waitUntil([&] { return client.turnComplete() || client.closed; }, 90000));
  ASSERT_TRUE(client.turnComplete()) << client.closeReason.toStdString();

  const QStringList you = words(client.fragments("microphone").join(' '));
  const QStringList them = words(client.fragments("system").join(' '));
  std::printf("[live] microphone: %s\n[live] system: %s\n", qPrintable(you.join(' ')), qPrintable(them.join(' ')));
  // The two sentences have 11 words, so three edits pass (0.73) and four fail (0.64). For the
  // system stream's 14 words the limit is four edits (0.71). Words that leaked from the other
  // stream would count as insertions.
  EXPECT_GE(wordAccuracy(words(kSentences[0] + ' ' + kSentences[2]), you), 0.7);
  EXPECT_GE(wordAccuracy(words(kSentences[1] + ' ' + kSentences[3]), them), 0.7);
  EXPECT_TRUE(client.fragments("").isEmpty()) << "every fragment names its stream";
  // One turnComplete for the one audioStreamEnd.
  int completes = 0;
  // Messages without the field yield false and add 0, so the sum is the number of turnComplete
  // messages.
  for (const auto& message : client.messages) completes += message.value("serverContent").toObject().value("turnComplete").toBool();
  EXPECT_EQ(completes, 1);
}

// A missing, an unknown and a released token are all refused the same way: the socket closes with
// the policy code and no message comes before it.
TEST_F(LiveTranscription, RefusesConnectionsWithoutALiveLease) {
  const auto released = cloud_->leases().create("user-1", "gemini-live-local", "en");
  ASSERT_TRUE(released);
  ASSERT_TRUE(cloud_->leases().release("user-1", released->leaseId));
  struct Case {
    const char* name;
    QUrl url;
  };
  const std::vector<Case> cases = {
      {"no token", QUrl(cloud_->endpoints().liveUrl)},
      {"unknown token", urlFor("not-a-lease-token")},
      {"released lease", urlFor(released->token)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveClient client(c.url);
    // There is no waitOpen here, because the refusal is observed as a close and not as a failed
    // handshake.
    ASSERT_TRUE(korvel::test::waitUntil([&] { return client.closed; }));
    EXPECT_EQ(client.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(client.messages.empty());
  }
}

// For both ways of ending a lease, a second socket on the same token is turned away while the
// first stays open, and the release then closes the first with a normal code. The last part shows
// that the limit is on sockets at one time, not on connections over the life of the lease.
TEST_F(LiveTranscription, ALeaseHoldsOneSocketWhichClosesWhenTheLeaseIsReleased) {
  struct Case {
    const char* name;
    std::function<void(LocalCloud&, const LiveLease&)> release;
  } cases[] = {
      {"released by its owner", [](LocalCloud& cloud, const LiveLease& lease) { cloud.leases().release(lease.uid, lease.leaseId); }},
      {"all of a deleted account", [](LocalCloud& cloud, const LiveLease& lease) { cloud.leases().releaseAllOf(lease.uid); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lease = cloud_->leases().create("user-1", "gemini-live-local", "en");
    ASSERT_TRUE(lease);
    LiveClient first(urlFor(lease->token));
    ASSERT_TRUE(first.waitOpen());
    ASSERT_TRUE(first.setUp());
    LiveClient second(urlFor(lease->token));
    ASSERT_TRUE(korvel::test::waitUntil([&] { return second.closed; }));
    EXPECT_EQ(second.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(second.closeReason.contains("already")) << second.closeReason.toStdString();
    // Checked before the release, so it proves that the refused socket did not disturb the one
    // holding the lease.
    EXPECT_FALSE(first.closed);

    c.release(*cloud_, *lease);
    ASSERT_TRUE(korvel::test::waitUntil([&] { return first.closed; }));
    EXPECT_EQ(first.closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(first.closeReason.contains("released")) << first.closeReason.toStdString();
  }

  // Once its socket has gone, a live lease may connect again.
  const auto lease = cloud_->leases().create("user-2", "gemini-live-local", "en");
  ASSERT_TRUE(lease);
  {
    LiveClient gone(urlFor(lease->token));
    ASSERT_TRUE(gone.waitOpen());
    gone.socket().close();
    ASSERT_TRUE(korvel::test::waitUntil([&] { return gone.closed; }));
  }
  // The client sees its own close before the server has necessarily let go of the lease.
  // Connecting before attached is false could be refused as a second socket, so the test polls the
  // lease first.
  ASSERT_TRUE(korvel::test::waitUntil([&] {
    const auto held = cloud_->leases().check(lease->token);
    return held && !held->attached;
  }));
  LiveClient again(urlFor(lease->token));
  ASSERT_TRUE(again.waitOpen());
  EXPECT_TRUE(again.setUp());
}

TEST_F(LiveTranscription, ClosesWithAReasonOnMessagesOutsideTheProtocol) {
  struct Case {
    const char* name;
    bool setUpFirst;
    QString message;
    QWebSocketProtocol::CloseCode code;
    const char* reason;
  };
  // The first message is valid after setup, as the tests above use it; only its place in the order
  // makes it wrong here.
  const std::vector<Case> cases = {
      {"audio before setup", false, R"({"realtimeInput":{"audioStreamEnd":true}})",
       QWebSocketProtocol::CloseCodePolicyViolated, "setup"},
      {"not JSON", true, "hello", QWebSocketProtocol::CloseCodeWrongDatatype, "JSON"},
      {"other sample rate", true, R"({"realtimeInput":{"audio":{"data":"AAA=","mimeType":"audio/pcm;rate=44100"}}})",
       QWebSocketProtocol::CloseCodeWrongDatatype, "16000"},
      {"odd byte count", true, R"({"realtimeInput":{"audio":{"data":"AAAA","mimeType":"audio/pcm;rate=16000"}}})",
       QWebSocketProtocol::CloseCodeWrongDatatype, "16-bit"},
      {"unknown stream", true,
       R"({"realtimeInput":{"audio":{"data":"AAAAAA==","mimeType":"audio/pcm;rate=16000"},"stream":"speakers"}})",
       QWebSocketProtocol::CloseCodePolicyViolated, "microphone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new lease and user for each case, since the case before ended with its connection closed.
    const auto lease = cloud_->leases().create("user-" + QString(c.name), "gemini-live-local", "en");
    ASSERT_TRUE(lease);
    LiveClient client(urlFor(lease->token));
    ASSERT_TRUE(client.waitOpen());
    if (c.setUpFirst) ASSERT_TRUE(client.setUp());
    client.sendRaw(c.message);
    ASSERT_TRUE(korvel::test::waitUntil([&] { return client.closed; }));
    EXPECT_EQ(client.closeCode, c.code);
    EXPECT_TRUE(client.closeReason.contains(c.reason)) << client.closeReason.toStdString();
  }
}

}  // namespace
}  // namespace localcloud::test
