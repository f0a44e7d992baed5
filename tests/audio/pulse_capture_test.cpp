// Real capture through a PulseAudio server with null sinks (scripts/lib/pulse.sh starts one
// and exports PULSE_SERVER): speech played into the speakers or the microphone feed must come
// back through the engine as 16 kHz chunks that follow the speech.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <thread>

#include "app/commands.h"
#include "core/command_table.h"
#include "audio/audio_commands.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"
#include "audio/capture_active.h"
#include "audio/capture_engine.h"
#include "audio/live_pcm.h"
#include <cstring>
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/pulse_system_audio.h"

namespace korvel::audio {
namespace {

// Drives the capture engine and the command table against running PulseAudio servers and checks
// what comes back. Synthesised speech is played into a sink with paplay while the engine is
// drained; the base64 chunks are decoded to 16-bit samples and reduced to one loudness per chunk,
// which is compared with the loudness of the same speech taken straight from the file. The tests
// for a dying or absent server point PULSE_SERVER elsewhere while connecting and then put it back.
// That variable belongs to the whole process, so these tests must run one after another.
constexpr double kSilentRms = 30;   // int16 units
// A chunk between the two thresholds counts as neither: at 100 it does not open a speech span, yet
// it fails the silence checks.
constexpr double kSpeechRms = 300;

bool pulseAvailable() { return !qEnvironmentVariableIsEmpty("PULSE_SERVER"); }

// A macro because GTEST_SKIP and FAIL return from the function they stand in, which has to be the
// test body itself. A missing server fails the test unless KORVEL_TEST_NO_SERVICES is set, so
// forgotten setup does not pass as a skip.
#define REQUIRE_PULSE()                                                                                      \
  do {                                                                                                       \
    if (!pulseAvailable()) {                                                                                 \
      if (qEnvironmentVariableIsSet("KORVEL_TEST_NO_SERVICES")) GTEST_SKIP() << "no PulseAudio server";     \
      FAIL() << "PulseAudio is not running: PULSE_SERVER is unset (source scripts/lib/pulse.sh, pulse_start)"; \
    }                                                                                                        \
  } while (0)

// False also covers a program that cannot be started and one still running after 30 s; the
// QProcess destructor kills the latter.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::vector<std::int16_t> decode(const QStringList& chunks) {
  std::vector<std::int16_t> out;
  for (const QString& c : chunks) {
    const QByteArray b = QByteArray::fromBase64(c.toLatin1());
    for (qsizetype i = 0; i + 1 < b.size(); i += 2) {
      // Low byte first: 0x34 0x12 becomes 0x1234. Without the unsigned casts a low byte of 0x80 or
      // more would sign-extend and overwrite the high byte.
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8)));
    }
  }
  return out;
}

std::vector<double> chunkRms(const std::vector<std::int16_t>& pcm) {
  std::vector<double> rms;
  // Whole chunks only: a shorter tail is dropped, and input below one chunk gives an empty list.
  for (std::size_t i = 0; i + kChunkSamples <= pcm.size(); i += kChunkSamples) {
    double sum = 0;
    for (std::size_t j = 0; j < kChunkSamples; ++j) sum += double(pcm[i + j]) * pcm[i + j];
    rms.push_back(std::sqrt(sum / kChunkSamples));
  }
  return rms;
}

// First and last chunk louder than the speech threshold.
std::pair<int, int> activeSpan(const std::vector<double>& rms) {
  // Both stay -1 when no chunk is loud, which callers must check before using them as indexes.
  // Pauses inside the speech belong to the span: {10, 400, 50, 900, 20} gives {1, 3}.
  int first = -1, last = -1;
  for (int i = 0; i < int(rms.size()); ++i) {
    if (rms[i] > kSpeechRms) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last};
}

struct Speech {
  // Owns the files: `playable` can be played only while this object lives.
  QTemporaryDir dir;
  QString playable;                // 48 kHz stereo, what is played
  std::vector<double> referenceRms;  // the same speech at 16 kHz mono, per chunk
};

// One flite rendering is converted twice, so what is played and what it is compared with come from
// the same sound. Null if a tool fails or the reference cannot be opened.
std::unique_ptr<Speech> makeSpeech() {
  auto s = std::make_unique<Speech>();
  const QString raw = s->dir.filePath("speech.wav");
  s->playable = s->dir.filePath("speech48.wav");
  const QString ref = s->dir.filePath("speech16.raw");
  if (!run("flite", {"-t", "What is the capital of France and how big is it", "-o", raw})) return nullptr;
  if (!run("sox", {"-D", raw, "-r", "48000", "-c", "2", "-b", "16", s->playable})) return nullptr;
  // Raw output has no header, so the file's bytes can be copied straight into samples below.
  if (!run("sox", {"-D", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", ref})) return nullptr;
  QFile f(ref);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = f.readAll();
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
  s->referenceRms = chunkRms(pcm);
  return s;
}

// Drains every 20 ms while `play` runs, plus quiet time before and after.
std::vector<std::int16_t> recordWhile(CaptureEngine& engine, const std::function<void()>& play) {
  std::vector<std::int16_t> pcm;
  auto drainFor = [&](int ms) {
    for (int t = 0; t < ms; t += 20) {
      auto chunks = engine.drainLive();
      // A failed drain is recorded as a test failure, but recording goes on so that the player
      // thread is still joined.
      EXPECT_TRUE(chunks) << chunks.error().toStdString();
      if (chunks) {
        auto d = decode(*chunks);
        pcm.insert(pcm.end(), d.begin(), d.end());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Half a second of silence first; a fresh monitor stream may take a moment to deliver.
  for (int t = 0; t < 5000 && pcm.size() < 25 * kChunkSamples; t += 20) drainFor(20);
  // 25 chunks of 20 ms are the half second of lead-in; expectFollowsSpeech relies on it when it
  // wants 20 chunks before the speech.
  EXPECT_GE(pcm.size(), 25 * kChunkSamples) << "the monitor delivers while nothing plays";
  std::atomic<bool> done{false};
  // `play` blocks until the player exits, so it gets its own thread. The engine and `pcm` are used
  // by the draining thread alone; `done` is all the two share, hence the atomic.
  std::thread player([&] {
    play();
    done = true;
  });
  while (!done) drainFor(20);
  player.join();
  // Collects sound still on its way when the player exits, and the quiet ending that the
  // last-chunk check needs.
  drainFor(600);
  return pcm;
}

// Pearson correlation over the shorter length: it compares the shape of the loudness curve, not
// its level, so {1, 2, 3} against {2, 4, 6} gives 1. A constant or empty input divides zero by
// zero and gives NaN.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

void expectFollowsSpeech(const std::vector<std::int16_t>& pcm, const Speech& speech) {
  const auto rms = chunkRms(pcm);
  const auto [first, last] = activeSpan(rms);
  const auto [refFirst, refLast] = activeSpan(speech.referenceRms);
  // Fatal, because the iterator arithmetic and rms.front() below need a span that exists; an empty
  // recording also stops here.
  ASSERT_GE(first, 0) << "no speech came back";
  ASSERT_GE(refFirst, 0);
  EXPECT_GE(first, 20) << "silence before the speech";
  EXPECT_LT(rms.front(), kSilentRms);
  EXPECT_LT(rms.back(), kSilentRms) << "silence after the speech";
  // If the file's span is 5 to 60 (55), a capture from 32 to 88 (56) passes and one from 32 to 89
  // (57) does not.
  EXPECT_LE(std::abs((last - first) - (refLast - refFirst)), 1) << "the speech lasts as long as the file, within a chunk";
  // Chunk boundaries fall differently in the file and the capture: allow a shift of two chunks.
  const std::vector<double> reference(speech.referenceRms.begin() + refFirst, speech.referenceRms.begin() + refLast + 1);
  double best = -1;
  for (int shift = -2; shift <= 2; ++shift) {
    // The start check above is not fatal, so `first` may be 0 or 1 here and a negative shift must
    // not reach before the first chunk.
    const int from = std::max(0, first + shift);
    const int to = std::min<int>(rms.size(), from + int(reference.size()));
    // std::max keeps `best` when the correlation is NaN, since comparing with NaN is false.
    best = std::max(best, correlation(std::vector<double>(rms.begin() + from, rms.begin() + to), reference));
  }
  EXPECT_GT(best, 0.85) << "the energy follows the speech";
}

TEST(PulseCapture, SystemAudioAndMicrophonesComeBackAsSpeech) {
  REQUIRE_PULSE();
  auto speech = makeSpeech();
  ASSERT_TRUE(speech) << "flite and sox make the test speech";
  struct Case {
    const char* name;
    QString sink;  // where the speech is played
    bool includeMicrophone;
    std::optional<QString> device;
    // Absent for the default microphone too: the status names a device only when one was asked
    // for.
    std::optional<QString> expectedDevice;
  } cases[] = {
      {"system audio", "speakers", false, std::nullopt, std::nullopt},
      {"default microphone in the same session", "mic_feed", true, std::nullopt, std::nullopt},
      {"named microphone", "mic_feed", true, QStringLiteral("Headset"), QStringLiteral("Headset")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = CaptureEngine::spawn();
    ASSERT_TRUE(engine);
    auto status = (*engine)->start(c.includeMicrophone, c.device, createPulseSystemAudio(), createPulseAudioInput());
    ASSERT_TRUE(status) << status.error().toStdString();
    EXPECT_EQ(status->microphone, c.includeMicrophone);
    EXPECT_EQ(status->microphoneError, std::nullopt);
    EXPECT_EQ(status->microphoneDevice, c.expectedDevice);
    // The player's result is not checked here; if it fails to play, the test ends at "no speech
    // came back".
    const auto pcm = recordWhile(**engine, [&] { run("paplay", {"--device=" + c.sink, speech->playable}); });
    expectFollowsSpeech(pcm, *speech);
    EXPECT_TRUE((*engine)->cancel());
  }
}

TEST(PulseCapture, CommandsDriveTheRealBackend) {
  REQUIRE_PULSE();
  test::TestApp app;
  app.platform.systemAudio = createPulseSystemAudio();
  app.platform.audioInput = createPulseAudioInput();
  const CommandTable table = buildCommandTable();
  const QJsonObject args{{"includeMicrophone", true}, {"microphoneDevice", QJsonValue::Null}};
  auto started = test::invoke(table, app.ctx, "start_transcription_capture", args);
  ASSERT_TRUE(started) << started.error().toStdString();
  // QJsonObject keeps its keys sorted, so the compact text is stable enough to compare whole.
  EXPECT_EQ(QJsonDocument(started->toObject()).toJson(QJsonDocument::Compact),
            R"({"microphone":true,"microphoneDevice":null,"microphoneError":null,"microphoneNotice":null})");
  int chunks = 0;
  for (int i = 0; i < 25; ++i) {  // half a second of 20 ms reads
    auto read = test::invoke(table, app.ctx, "read_transcription_chunks");
    ASSERT_TRUE(read) << read.error().toStdString();
    chunks += read->toArray().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // 25 reads span about 25 chunks of time; asking for 10 leaves room for a slow start.
  EXPECT_GE(chunks, 10) << "silence keeps flowing while the sinks are awake";
  EXPECT_TRUE(test::invoke(table, app.ctx, "cancel_transcription_capture")->isNull());
  EXPECT_EQ(test::invoke(table, app.ctx, "read_transcription_chunks").error(), "No capture is running.");
}

// PulseAudio gives each sink a monitor source, which would otherwise show up as an input beside
// the two microphones.
TEST(PulseCapture, ListsEachVirtualMicrophoneOnceWithoutMonitors) {
  REQUIRE_PULSE();
  auto listed = listInputDevices(createPulseAudioInput().get());
  ASSERT_TRUE(listed) << listed.error().toStdString();
  EXPECT_EQ(QJsonDocument(*listed).toJson(QJsonDocument::Compact),
            R"([{"isDefault":true,"name":"Microphone"},{"isDefault":false,"name":"Headset"}])");
}

// A sound server of the test's own (the shared one must stay up for the other tests).
struct PrivateServer {
  QTemporaryDir dir;
  QProcess process;
  QString address;
  // True only once pactl gets an answer; false if the config cannot be written, the server exits
  // early or the tries run out.
  bool start() {
    QFile config(dir.filePath("default.pa"));
    if (!config.open(QIODevice::WriteOnly)) return false;
    address = "unix:" + dir.filePath("native");
    config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                "load-module module-null-sink sink_name=speakers\nset-default-sink speakers\n")
                     .arg(dir.filePath("native"))
                     .toUtf8());
    // Closing flushes the config to disk before the server reads it.
    config.close();
    QDir(dir.path()).mkpath("runtime");
    auto env = QProcessEnvironment::systemEnvironment();
    // Runtime, home and state directories of its own keep this server off the shared one's files.
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("HOME", dir.path());
    env.insert("PULSE_STATE_PATH", dir.path());
    // Off the session bus: the shared test server already holds the name org.PulseAudio1 there.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");  // no bus autolaunch through X11 either
    process.setProcessEnvironment(env);
    // To a file, not a pipe nobody reads while the test waits.
    process.setStandardOutputFile(dir.filePath("server.log"));
    // Append, because both channels write to the same file.
    process.setStandardErrorFile(dir.filePath("server.log"), QIODevice::Append);
    // Staying in the foreground keeps the server our direct child, so kill() hits the server
    // itself; a negative idle time stops it from exiting while no client is connected.
    process.start("pulseaudio", {"-n", "-F", config.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"});
    if (!process.waitForStarted(5000)) return false;
    // The socket exists before the server has finished starting: ready once it answers.
    for (int i = 0; i < 150; ++i) {  // up to 15 s on a loaded machine
      if (process.state() == QProcess::NotRunning) return false;
      if (QFile::exists(dir.filePath("native")) && run("pactl", {"--server=" + address, "info"})) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  QString log() const {
    QFile file(dir.filePath("server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  ~PrivateServer() {
    // The server must be gone before the members are destroyed, as `dir` deletes the files it
    // uses.
    process.kill();
    process.waitForFinished(5000);
  }
};

TEST(PulseCapture, SoundServerDyingMidCaptureEndsItAndTellsThePage) {
  REQUIRE_PULSE();
  PrivateServer server;
  ASSERT_TRUE(server.start()) << "pulseaudio starts with a null sink; its log:\n" << server.log().toStdString();
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", server.address.toUtf8());
  test::TestApp app;
  app.platform.systemAudio = createPulseSystemAudio();
  app.platform.audioInput = createPulseAudioInput();
  const CommandTable table = buildCommandTable();
  const QJsonObject args{{"includeMicrophone", false}, {"microphoneDevice", QJsonValue::Null}};
  auto started = test::invoke(table, app.ctx, "start_transcription_capture", args);
  // Restored before the assertion, which may leave the test early and would otherwise point later
  // tests at the private server.
  qputenv("PULSE_SERVER", saved);
  ASSERT_TRUE(started) << started.error().toStdString() << "\nthe server's log:\n" << server.log().toStdString();

  server.process.kill();
  ASSERT_TRUE(server.process.waitForFinished(5000));
  QString error;
  // Stops at the first error, since the reason is given once and later reads only say that no
  // capture is running.
  for (int i = 0; i < 250 && error.isEmpty(); ++i) {  // up to 5 s of 20 ms reads
    auto read = test::invoke(table, app.ctx, "read_transcription_chunks");
    if (!read) error = read.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(error.startsWith("Audio capture stopped: the sound server stopped the recording (")) << error.toStdString();
  EXPECT_FALSE(CAPTURE_ACTIVE);
  const auto events = app.events.snapshot();
  // Repeated reads must not repeat the event, and its message has to match what the reader got.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "audio-capture-stopped");
  EXPECT_EQ(events[0].second.toObject().value("message").toString(), error);
  EXPECT_EQ(test::invoke(table, app.ctx, "read_transcription_chunks").error(), "No capture is running.");
  EXPECT_TRUE(test::invoke(table, app.ctx, "cancel_transcription_capture")->isNull());
}

TEST(PulseCapture, NoSoundServerIsReportedPlainly) {
  REQUIRE_PULSE();
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/korvel-no-server");
  auto engine = CaptureEngine::spawn();
  ASSERT_TRUE(engine);
  auto status = (*engine)->start(false, std::nullopt, createPulseSystemAudio(), createPulseAudioInput());
  // Listing makes its own connection, so it too must run before the variable is restored.
  auto listed = listInputDevices(createPulseAudioInput().get());
  qputenv("PULSE_SERVER", saved);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().startsWith("Could not connect to the sound server (PulseAudio or PipeWire): "))
      << status.error().toStdString();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().startsWith("Could not list microphones: Could not connect to the sound server"))
      << listed.error().toStdString();
}

}  // namespace
}  // namespace korvel::audio
