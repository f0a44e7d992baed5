/*
 * Tests the capture engine and the parts its audio flows through, using a fake audio source and
 * fake microphones. Engine tests call start, drain and cancel, which the engine's own thread
 * serves, and check that failures leave it idle and usable and that losing the microphone does not
 * end system audio. The tap tests call the sample callbacks directly and look at the mono tracks
 * they fill, with no engine involved. The last test covers the bounded channel on its own.
 */
#include "audio/capture_engine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <limits>

#include "audio/audio_tap.h"
#include "audio/live_pcm.h"
#include "platform/fake/fake_audio.h"
#include "audio/log_capture.h"

namespace korvel::audio {
namespace {

using fake::FakeAudioInputLibrary;
using fake::FakeInputDevice;
using fake::FakeSystemAudioSource;

const QString kBlocked = QStringLiteral(
    "Microphone access is blocked. Enable Korvel under System Settings \u2192 Privacy & Security \u2192 Microphone to "
    "capture your side of the conversation.");

// The short limits let the cases with hanging content or a hanging start end after 300 ms. No
// limit for stopping is set here, which is why the test of a hanging stop takes about five
// seconds.
struct EngineTest : ::testing::Test {
  void SetUp() override {
    EngineTimeouts t;
    t.shareableContent = std::chrono::milliseconds(300);
    t.start = std::chrono::milliseconds(300);
    auto spawned = CaptureEngine::spawn(t);
    ASSERT_TRUE(spawned);
    engine = std::move(*spawned);
  }
  // source and library are read at each call, so a test can swap in new fakes and start again on
  // the same engine.
  Result<CaptureStatus> start(bool mic = false, std::optional<QString> device = std::nullopt) {
    return engine->start(mic, std::move(device), source, library);
  }
  std::unique_ptr<CaptureEngine> engine;
  std::shared_ptr<FakeSystemAudioSource> source = std::make_shared<FakeSystemAudioSource>();
  std::shared_ptr<FakeAudioInputLibrary> library = std::make_shared<FakeAudioInputLibrary>();
};

TEST_F(EngineTest, StartDrainCancelAndTheIdleAnswers) {
  EXPECT_EQ(engine->drainLive().error(), "No capture is running.");
  EXPECT_TRUE(engine->cancel().ok()) << "cancel with no session is not an error";

  auto status = start();
  ASSERT_TRUE(status) << status.error().toStdString();
  EXPECT_FALSE(status->microphone);
  ASSERT_TRUE(source->lastConfig);
  EXPECT_EQ(source->lastConfig->sampleRate, 48000);
  EXPECT_EQ(source->lastConfig->channelCount, 2);
  EXPECT_TRUE(source->lastConfig->excludesCurrentProcessAudio);
  EXPECT_FALSE(source->lastConfig->capturesMicrophone);

  EXPECT_EQ(start().error(), "A capture is already running.");
  EXPECT_EQ(source->liveStreams, 1) << "the running capture is untouched";

  // 960 stereo frames at 48 kHz are 20 ms, which become 320 samples at 16 kHz, exactly one chunk.
  // The second drain is empty because the first consumed them.
  ASSERT_TRUE(source->pushInterleaved(AudioOutputType::Audio, 48000, 2, std::vector<float>(960 * 2, 0.25f)));
  auto chunks = engine->drainLive();
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->size(), 1);
  EXPECT_TRUE(engine->drainLive()->isEmpty());

  EXPECT_TRUE(engine->cancel().ok());
  EXPECT_EQ(source->stopCalls, 1);
  EXPECT_EQ(source->liveStreams, 0);
  EXPECT_EQ(engine->drainLive().error(), "No capture is running.");
  EXPECT_TRUE(start().ok()) << "a new capture after cancel";
}

// The rows share one engine but get a new source each, so a row also shows that the failure before
// it left nothing behind. A session left half open would turn the next row's error into the
// already-running one.
TEST_F(EngineTest, FailedStartsLeaveTheEngineIdle) {
  const QString timeout = FakeSystemAudioSource().shareableContentTimeoutText();
  struct Case {
    const char* name;
    std::function<void(FakeSystemAudioSource&)> script;
    QString error;
  } cases[] = {
      {"unsupported", [](auto& s) { s.unsupported = "System audio capture requires macOS 13 or later."; },
       "System audio capture requires macOS 13 or later."},
      {"content error", [](auto& s) { s.contentError = "The user declined TCCs"; }, "The user declined TCCs"},
      {"content hangs", [](auto& s) { s.contentHangs = true; }, timeout},
      {"no display", [](auto& s) { s.outputs.clear(); }, "No display available to capture audio from."},
      {"attach audio", [](auto& s) { s.attachAudioError = "nope"; }, "Could not attach system-audio output: nope"},
      {"attach microphone",
       [](auto& s) {
         s.supportsMicrophone = true;
         s.attachMicrophoneError = "busy";
       },
       "Could not attach microphone output: busy"},
      {"start error", [](auto& s) { s.startError = "denied"; }, "Could not start system audio capture: denied"},
      {"start hangs", [](auto& s) { s.startHangs = true; }, "Timed out starting system audio capture."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source = std::make_shared<FakeSystemAudioSource>();
    c.script(*source);
    auto status = start(true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(source->liveStreams, 0) << "everything created is released";
    EXPECT_EQ(engine->drainLive().error(), "No capture is running.");
  }
  EXPECT_EQ(engine->start(false, std::nullopt, nullptr, nullptr).error(),
            "System audio capture is not available on this system.");

  // An exception while creating the stream loses the reply, so the caller gets the thread-stopped
  // message. The thread itself survives: the same engine and source then start normally.
  source = std::make_shared<FakeSystemAudioSource>();
  source->createThrows = true;
  EXPECT_EQ(start().error(), "Audio capture thread stopped unexpectedly.") << "the reply is lost, not the engine";
  source->createThrows = false;
  EXPECT_TRUE(start().ok());
}

// None of these microphone problems fails the start. The status then has microphone false and the
// reason in microphoneError, and the capture goes on with system audio. The backend tells the
// route: fake is the source's own microphone stream, input-device is one opened through the
// library, and none is system audio alone.
TEST_F(EngineTest, MicrophoneDecision) {
  struct Case {
    const char* name;
    std::function<void(FakeSystemAudioSource&, FakeAudioInputLibrary&)> script;
    std::optional<QString> device;
    bool microphone;
    // deviceName is the library device that was opened, not the one asked for, and notice explains
    // a fallback to the default. Both are dropped when the microphone fails: in the last row Gone
    // falls back to Built-in, whose play error is then all that is reported.
    std::optional<QString> error, deviceName, notice;
    const char* backend;
  } cases[] = {
      {"permission denied", [](auto& s, auto&) { s.authorization = MicrophoneAuthorization::Denied; }, std::nullopt,
       false, kBlocked, std::nullopt, std::nullopt, "none"},
      {"permission restricted", [](auto& s, auto&) { s.authorization = MicrophoneAuthorization::Restricted; },
       QStringLiteral("USB"), false, kBlocked, std::nullopt, std::nullopt, "none"},
      {"in-stream default microphone", [](auto& s, auto&) { s.supportsMicrophone = true; }, std::nullopt, true,
       std::nullopt, std::nullopt, std::nullopt, "fake"},
      {"not determined still records", [](auto& s, auto&) {
         s.supportsMicrophone = true;
         s.authorization = MicrophoneAuthorization::NotDetermined;
       },
       std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, "fake"},
      {"named device", [](auto& s, auto&) { s.supportsMicrophone = true; }, QStringLiteral("USB"), true, std::nullopt,
       QStringLiteral("USB"), std::nullopt, "input-device"},
      {"named device missing", [](auto&, auto& l) { l.all.erase(l.all.begin() + 1); }, QStringLiteral("USB"), true,
       std::nullopt, QStringLiteral("Built-in"),
       QStringLiteral("\u201CUSB\u201D is not connected, so Korvel is using the system default microphone."), "input-device"},
      {"named missing, no default",
       [](auto&, auto& l) {
         // With the default gone as well there is nothing to fall back to, so the error names the
         // requested device instead of giving the general no-device text.
         l.all.clear();
         l.defaultDevice = nullptr;
       },
       QStringLiteral("USB"), false, QStringLiteral("\u201CUSB\u201D is not connected and no other microphone is available."),
       std::nullopt, std::nullopt, "none"},
      {"no default input", [](auto&, auto& l) { l.defaultDevice = nullptr; }, std::nullopt, false,
       QStringLiteral("No microphone input device is available."), std::nullopt, std::nullopt, "none"},
      {"default without a readable name", [](auto&, auto& l) { l.defaultDevice->nameError = "gone"; }, std::nullopt,
       true, std::nullopt, QStringLiteral("Microphone"), std::nullopt, "input-device"},
      {"format unreadable", [](auto&, auto& l) { l.defaultDevice->configError = "EIO"; }, std::nullopt, false,
       QStringLiteral("Could not read the microphone's input format: EIO"), std::nullopt, std::nullopt, "none"},
      {"format unsupported",
       [](auto&, auto& l) { l.defaultDevice->config = {2, 48000, InputSampleFormat::Other, "s24le"}; }, std::nullopt,
       false, QStringLiteral("Unsupported microphone sample format: s24le"), std::nullopt, std::nullopt, "none"},
      {"open fails", [](auto&, auto& l) { l.defaultDevice->buildError = "busy"; }, std::nullopt, false,
       QStringLiteral("Could not open the microphone: busy"), std::nullopt, std::nullopt, "none"},
      {"play fails with a fallback notice dropped", [](auto&, auto& l) { l.defaultDevice->playError = "EPERM"; },
       QStringLiteral("Gone"), false, QStringLiteral("Could not start the microphone: EPERM"), std::nullopt, std::nullopt,
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source = std::make_shared<FakeSystemAudioSource>();
    library = std::make_shared<FakeAudioInputLibrary>();
    library->all = {std::make_shared<FakeInputDevice>("Built-in"), std::make_shared<FakeInputDevice>("USB")};
    library->defaultDevice = library->all.front();
    c.script(*source, *library);
    test::LogCapture logs;
    auto status = start(true, c.device);
    ASSERT_TRUE(status) << status.error().toStdString();
    EXPECT_EQ(status->microphone, c.microphone);
    EXPECT_EQ(status->microphoneError, c.error);
    EXPECT_EQ(status->microphoneDevice, c.deviceName);
    EXPECT_EQ(status->microphoneNotice, c.notice);
    // The stream is asked for a microphone only on the in-stream route. In the named-device row
    // the source could supply one too, but that would add a second microphone to the recording.
    EXPECT_EQ(source->lastConfig->capturesMicrophone, std::string(c.backend) == "fake");
    EXPECT_NE(logs.text().find(std::string("[audio] capture started (microphone=") + (c.microphone ? "true" : "false") +
                               ", backend=" + c.backend + ")"),
              std::string::npos)
        << logs.text();
    if (c.error && !c.error->startsWith("Microphone access")) {
      EXPECT_NE(logs.text().find("[audio] microphone unavailable: " + c.error->toStdString()), std::string::npos);
    }
    EXPECT_TRUE(engine->cancel().ok());
    for (const auto& d : library->all) EXPECT_FALSE(d->streaming()) << "cancel stops the microphone";
  }
}

TEST_F(EngineTest, LibraryMicrophoneIsMixedAndStopsOnItsFirstError) {
  library->defaultDevice = std::make_shared<FakeInputDevice>("Mic", InputStreamConfig{1, 16000, InputSampleFormat::I16, "i16"});
  ASSERT_TRUE(start(true));
  const std::vector<std::int16_t> mic(320, 8192);  // 0.25
  ASSERT_TRUE(library->defaultDevice->push(std::span<const std::int16_t>(mic)));
  ASSERT_TRUE(source->pushInterleaved(AudioOutputType::Audio, 16000, 1, std::vector<float>(320, 0.25f)));
  auto chunks = engine->drainLive();
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1);
  const QByteArray pcm = QByteArray::fromBase64(chunks->front().toLatin1());
  // 8192 / 32768 is 0.25, and adding the system's 0.25 gives the expected 0.5. Both sides run at
  // 16 kHz, so neither filter nor interpolation alters the sum.
  EXPECT_EQ(static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[0]) | (static_cast<std::uint8_t>(pcm[1]) << 8)),
            toPcm16(0.5f));

  test::LogCapture logs;
  ASSERT_TRUE(library->defaultDevice->fail("device unplugged"));
  EXPECT_FALSE(library->defaultDevice->push(std::span<const std::int16_t>(mic))) << "no data after the first error";
  EXPECT_NE(logs.text().find("device unplugged"), std::string::npos);
  EXPECT_TRUE(engine->drainLive()) << "the session goes on with system audio";
}

// Each output sample is the mean over the channels: 0.2 and 0.4 give 0.3. In the shorter-plane row
// the missing second sample counts as zero while the divisor stays 2, so 0.4 becomes 0.2. An empty
// plane is left out of the divisor, so the other plane passes unchanged.
TEST(AudioTap, PlanarAndInterleavedAreAveragedToMono) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> planes;
    unsigned channels;  // of the first plane
    std::vector<float> expected;
  } cases[] = {
      {"interleaved stereo", {{0.2f, 0.4f, -1.0f, 1.0f, 0.5f, 0.0f}}, 2, {0.3f, 0.0f, 0.25f}},
      {"interleaved, zero channels counts as one", {{0.1f, 0.2f}}, 0, {0.1f, 0.2f}},
      {"interleaved, a partial frame is dropped", {{0.2f, 0.4f, 0.9f}}, 2, {0.3f}},
      {"interleaved, fewer samples than channels", {{0.2f}}, 2, {}},
      {"planar stereo", {{0.2f, -1.0f, 0.5f}, {0.4f, 1.0f, 0.0f}}, 1, {0.3f, 0.0f, 0.25f}},
      {"planar, shorter second plane", {{0.2f, 0.4f}, {0.4f}}, 1, {0.3f, 0.2f}},
      {"planar, an empty plane is not counted", {{0.2f, 0.4f}, {}}, 1, {0.2f, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tracks tracks;
    std::vector<AudioSampleBuffer::Plane> planes;
    for (std::size_t i = 0; i < c.planes.size(); ++i) planes.push_back({c.planes[i], i == 0 ? c.channels : 1});
    stream_did_output(tracks, AudioOutputType::Audio, AudioSampleBuffer{44100, planes});
    // The same planes under the Screen type must be ignored; if they reached the system track, its
    // size would double.
    stream_did_output(tracks, AudioOutputType::Screen, AudioSampleBuffer{44100, planes});
    stream_did_output(tracks, AudioOutputType::Microphone, AudioSampleBuffer{0, planes});  // unreadable: dropped
    auto system = tracks.system.lock();
    ASSERT_EQ(system->samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(system->samples[i], c.expected[i]);
    if (!c.expected.empty()) EXPECT_EQ(system->sample_rate, 44100);
    EXPECT_TRUE(tracks.microphone.lock()->samples.empty());
  }
}

// Signed samples are divided by 32768, so -32768 becomes -1 and 32767 stays just below 1. Unsigned
// ones first lose their midpoint of 32768: 49152 gives 16384 / 32768, or 0.5. Stereo pairs are
// averaged, so -1 and 0.5 give -0.25. Zero channels, or a buffer too short for one frame, adds
// nothing.
TEST(AudioTap, MicrophoneFormatsAreConverted) {
  const std::vector<std::int16_t> i16{-32768, 16384, 32767, 0};
  const std::vector<std::uint16_t> u16{0, 49152, 32768, 65535};
  const std::vector<float> f32{-1.0f, 0.5f, 0.25f, 0.75f};
  struct Case {
    const char* name;
    InputData data;
    unsigned channels;
    std::vector<float> expected;
  } cases[] = {
      {"i16 mono", std::span<const std::int16_t>(i16), 1, {-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f}},
      {"i16 stereo", std::span<const std::int16_t>(i16), 2, {-0.25f, 32767.0f / 65536.0f}},
      {"u16 mono", std::span<const std::uint16_t>(u16), 1, {-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}},
      {"f32 stereo", std::span<const float>(f32), 2, {-0.25f, 0.5f}},
      {"no channels", std::span<const float>(f32), 0, {}},
      {"fewer samples than channels", std::span<const float>(f32), 6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedTrack track;
    microphone_did_input(track, c.channels, 44100, c.data);
    auto t = track.lock();
    ASSERT_EQ(t->samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(t->samples[i], c.expected[i]);
  }
}

// Rates from 1000 to 768000 Hz are kept, both ends included. NaN needs care: it is neither below
// nor above any bound, so a test for being outside the range would let it through, while a test
// for being inside rejects it.
TEST(AudioTap, BuffersAtRatesNoSoundServerDeliversAreDropped) {
  // A huge rate overflowed the track's capacity; a tiny one after real audio made the next
  // drain convert the kept samples into billions of 16 kHz samples.
  const struct {
    double rate;
    bool kept;
  } cases[] = {
      {1000, true}, {768000, true}, {999, false}, {768001, false}, {1e-300, false}, {1.8e308, false},
      {-48000, false}, {std::numeric_limits<double>::infinity(), false}, {std::numeric_limits<double>::quiet_NaN(), false},
  };
  const std::vector<float> samples(8, 0.5f);
  const std::vector<AudioSampleBuffer::Plane> planes{{samples, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Tracks tracks;
    // The good buffer goes first, so the track already has 8 samples and a rate of 48000 that a
    // dropped buffer must leave alone. A kept one makes 16 and brings its own rate. The microphone
    // track starts empty, so it ends with 8 or 0.
    stream_did_output(tracks, AudioOutputType::Audio, AudioSampleBuffer{48000, planes});
    stream_did_output(tracks, AudioOutputType::Audio, AudioSampleBuffer{c.rate, planes});
    microphone_did_input(tracks.microphone, 1, c.rate, std::span<const float>(samples));
    auto system = tracks.system.lock();
    EXPECT_EQ(system->samples.size(), c.kept ? 16u : 8u);
    EXPECT_EQ(system->sample_rate, c.kept ? c.rate : 48000);
    EXPECT_EQ(tracks.microphone.lock()->samples.size(), c.kept ? 8u : 0u);
  }
}

// The lower time bound shows that cancel does wait for the stop, and the upper one leaves room for
// a slow machine. Even when the wait runs out, cancel reports success, the stream is released and
// the engine is idle.
TEST_F(EngineTest, CancelWaitsAtMostFiveSecondsForAHangingStop) {
  source->stopHangs = true;
  ASSERT_TRUE(start());
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(engine->cancel().ok());
  EXPECT_GE(timer.elapsed(), 4900);
  EXPECT_LT(timer.elapsed(), 6500);
  EXPECT_EQ(source->liveStreams, 0);
  EXPECT_EQ(engine->drainLive().error(), "No capture is running.");
}

TEST_F(EngineTest, ClosedChannelAndThreadName) {
  bool named = false;
  // On Linux each thread of the process has a folder here, and its comm file holds the thread's
  // name and a newline, hence the trim. A thread may end between the listing and the open, so a
  // file that does not open is passed over.
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "korvel-audio-ca") named = true;
  }
  EXPECT_TRUE(named) << "the engine thread carries its name (Linux keeps 15 bytes)";
  // With the command channel closed, start, drain and cancel all report the missing thread, even
  // though drain and cancel have their own answers for an idle engine.
  engine->sender().close();
  EXPECT_EQ(start().error(), "Audio capture thread is not running.");
  EXPECT_EQ(engine->drainLive().error(), "Audio capture thread is not running.");
  EXPECT_EQ(engine->cancel().error(), "Audio capture thread is not running.");
}

// kCommandSlots has to be at least 4 for the loop to finish and at most 4 for the fifth send to
// block.
TEST(BoundedChannel, SendersWaitWhenFourArePending) {
  BoundedChannel<int> channel(kCommandSlots);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(channel.send(i));
  std::atomic<bool> sent{false};
  std::thread late([&] { sent = channel.send(4); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(sent) << "the fifth sender blocks";
  EXPECT_EQ(channel.receive(), 0);
  // Receiving one value freed a slot, which lets the waiting send go through. join makes sure that
  // its result is stored before sent is read and that the value 4 is queued before the loop below.
  late.join();
  EXPECT_TRUE(sent);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(channel.receive(), i) << "arrival order";
}

}  // namespace
}  // namespace korvel::audio
