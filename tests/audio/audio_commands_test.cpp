/*
 * Drives the audio commands by name through the command table, with fakes in place of the system
 * audio source and the microphone library. A test starts a capture, pushes samples into the fakes
 * and reads them back as base64 chunks, or makes a fake fail and checks the error text, the events
 * sent and the CAPTURE_ACTIVE flag. Only one capture can run at a time, so the loops that start
 * one per round cancel it before the next.
 */
#include "app/commands.h"
#include "audio/audio_commands.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/command_table.h"
#include "audio/capture_active.h"
#include "audio/capture_stop.h"
#include "platform/fake/fake_audio.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

namespace korvel {
namespace {

using fake::FakeAudioInputLibrary;
using fake::FakeInputDevice;
using fake::FakeSystemAudioSource;

// The member initializers create source and library before the constructor body runs, so the body
// can already fill them. The tests keep these pointers to script the fakes that the commands use.
struct AudioCommands : ::testing::Test {
  AudioCommands() {
    table = buildCommandTable();
    library->all = {std::make_shared<FakeInputDevice>("Built-in"), std::make_shared<FakeInputDevice>("USB Mic")};
    library->defaultDevice = library->all.front();
    app.platform.systemAudio = source;
    app.platform.audioInput = library;
  }
  // CAPTURE_ACTIVE lives outside the fixture, so a capture left running would show up in the next
  // test. Cancelling when nothing runs is no error, so tests may also cancel themselves.
  ~AudioCommands() override { invoke("cancel_transcription_capture"); }
  CommandResult invoke(const QString& name, const QJsonObject& args = {}) {
    return test::invoke(table, app.ctx, name, args);
  }
  CommandResult startWith(const QJsonValue& device, bool mic = true) {
    return invoke("start_transcription_capture", {{"includeMicrophone", mic}, {"microphoneDevice", device}});
  }

  test::TestApp app;
  CommandTable table;
  std::shared_ptr<FakeSystemAudioSource> source = std::make_shared<FakeSystemAudioSource>();
  std::shared_ptr<FakeAudioInputLibrary> library = std::make_shared<FakeAudioInputLibrary>();
};

TEST_F(AudioCommands, CaptureLifecycle) {
  EXPECT_TRUE(invoke("cancel_transcription_capture")->isNull()) << "cancel without capture is null";
  EXPECT_EQ(invoke("read_transcription_chunks").error(), "No capture is running.");

  auto started = startWith(QJsonValue::Null, false);
  ASSERT_TRUE(started) << started.error().toStdString();
  // QJsonObject keeps its keys sorted, so the compact text has one fixed order. Fields without a
  // value must appear as null rather than be left out.
  EXPECT_EQ(QJsonDocument(started->toObject()).toJson(QJsonDocument::Compact),
            R"({"microphone":false,"microphoneDevice":null,"microphoneError":null,"microphoneNotice":null})");
  EXPECT_TRUE(CAPTURE_ACTIVE);

  EXPECT_EQ(startWith(QJsonValue::Null).error(), "Audio capture is already running.");
  EXPECT_EQ(source->liveStreams, 1);

  // 2880 mono samples at 48 kHz are 60 ms, or 960 samples at 16 kHz, which make three chunks of
  // 320. Each chunk is 640 bytes of 16-bit PCM, and base64 turns that into 214 groups of four
  // characters, 856 in all.
  ASSERT_TRUE(source->pushInterleaved(AudioOutputType::Audio, 48000, 1, std::vector<float>(960 * 3, 0.1f)));
  auto chunks = invoke("read_transcription_chunks");
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->toArray().size(), 3);
  EXPECT_EQ(chunks->toArray().at(0).toString().size(), 856);
  EXPECT_EQ(invoke("read_transcription_chunks")->toArray().size(), 0);

  EXPECT_TRUE(invoke("cancel_transcription_capture")->isNull());
  EXPECT_FALSE(CAPTURE_ACTIVE);
  EXPECT_EQ(invoke("read_transcription_chunks").error(), "No capture is running.");
}

// The split read takes the same audio apart: the system stream, and a microphone stream only
// when the session records one.
TEST_F(AudioCommands, StreamsReadTheMicrophoneAndTheSystemApart) {
  EXPECT_EQ(invoke("read_transcription_streams").error(), "No capture is running.");
  // The microphone runs at 16 kHz like the pushed system audio, so 640 samples come out as exactly
  // two chunks of 320, with no resampling.
  library->defaultDevice = std::make_shared<FakeInputDevice>("Mic", InputStreamConfig{1, 16000, InputSampleFormat::I16, "i16"});
  for (const bool mic : {false, true}) {
    ASSERT_TRUE(startWith(QJsonValue::Null, mic));
    ASSERT_TRUE(source->pushInterleaved(AudioOutputType::Audio, 16000, 1, std::vector<float>(640, 0.1f)));
    const std::vector<std::int16_t> samples(640, 8192);
    if (mic) ASSERT_TRUE(library->defaultDevice->push(std::span<const std::int16_t>(samples)));
    auto streams = invoke("read_transcription_streams");
    ASSERT_TRUE(streams) << streams.error().toStdString();
    const QJsonObject o = streams->toObject();
    EXPECT_EQ(o.value("system").toArray().size(), 2) << mic;
    EXPECT_EQ(o.value("microphone").toArray().size(), mic ? 2 : 0) << mic;
    EXPECT_TRUE(invoke("cancel_transcription_capture"));
  }
  EXPECT_EQ(invoke("read_transcription_streams").error(), "No capture is running.");
}

TEST_F(AudioCommands, SoundServerLossEndsTheCaptureAndTellsThePage) {
  ASSERT_TRUE(startWith(QJsonValue::Null, false));
  ASSERT_TRUE(source->pushInterleaved(AudioOutputType::Audio, 48000, 1, std::vector<float>(960, 0.1f)));
  ASSERT_TRUE(source->failStream("the sound server stopped the recording (Connection terminated)"));
  EXPECT_FALSE(CAPTURE_ACTIVE) << "cleared as soon as the stream dies, not at the next read";

  const QString lost =
      "Audio capture stopped: the sound server stopped the recording (Connection terminated). Listening will resume "
      "when audio is available again.";
  // By the time this read returns, the page event has been sent and the dead stream released. The
  // session is gone as well, so the second read gives the idle answer and sends no further event.
  EXPECT_EQ(invoke("read_transcription_chunks").error(), lost) << "audio left in the tracks is not a reason to go on";
  const auto events = app.events.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "audio-capture-stopped");
  EXPECT_EQ(events[0].second.toObject().value("message").toString(), lost);
  EXPECT_EQ(source->liveStreams, 0) << "the dead stream is released";

  EXPECT_EQ(invoke("read_transcription_chunks").error(), "No capture is running.");
  EXPECT_EQ(app.events.snapshot().size(), 1u) << "told once";
  EXPECT_TRUE(startWith(QJsonValue::Null, false)) << "a new capture starts once the server is back";
}

// With no read in between, the loss is not reported: the next start drops the dead session and the
// events stay empty. One live stream at the end shows that the old one was released, not kept
// beside the new one.
TEST_F(AudioCommands, LostCaptureNobodyReadIsReplacedByTheNextStart) {
  ASSERT_TRUE(startWith(QJsonValue::Null, false));
  ASSERT_TRUE(source->failStream("gone"));
  ASSERT_TRUE(startWith(QJsonValue::Null, false));
  EXPECT_TRUE(CAPTURE_ACTIVE);
  EXPECT_EQ(source->liveStreams, 1);
  ASSERT_TRUE(source->pushInterleaved(AudioOutputType::Audio, 48000, 1, std::vector<float>(960, 0.1f)));
  EXPECT_EQ(invoke("read_transcription_chunks")->toArray().size(), 1);
  EXPECT_TRUE(app.events.snapshot().empty());
}

// A failed start must clear the running state again, or the retry would get the already-running
// error.
TEST_F(AudioCommands, FailedStartAllowsAnImmediateRetry) {
  source->contentError = "The user declined TCCs";
  EXPECT_EQ(startWith(QJsonValue::Null).error(), "The user declined TCCs");
  EXPECT_FALSE(CAPTURE_ACTIVE);
  source->contentError.reset();
  EXPECT_TRUE(startWith(QJsonValue::Null));
}

TEST_F(AudioCommands, StopHalfEndsTheCapture) {
  ASSERT_TRUE(startWith(QJsonValue::Null));
  std::optional<Result<void>> stopped;
  app.runtime.post([&] {
    // The coroutine lambda takes its inputs as parameters because captures would live in the
    // lambda object, which is destroyed at the end of this statement while the coroutine may still
    // be suspended. Both parameters are references, so the wait below must see the coroutine
    // finish before stopped goes out of scope.
    [](AppContext& ctx, std::optional<Result<void>>& out) -> QCoro::Task<> { out = co_await stopCaptureHalf(ctx); }(
        app.ctx, stopped);
  });
  ASSERT_TRUE(test::waitUntil([&] { return stopped.has_value(); }));
  EXPECT_TRUE(stopped->ok());
  EXPECT_FALSE(CAPTURE_ACTIVE);
  EXPECT_EQ(invoke("read_transcription_chunks").error(), "No capture is running.");
}

// The limit is 512 bytes of UTF-8, not characters: 171 euro signs at three bytes each are 513 and
// count as no choice, giving the default without a notice. 512 letters still pass as a name, so
// they are looked up, not found, and reported in the notice.
TEST_F(AudioCommands, DeviceNameIsTrimmedAndBoundedBeforeMatching) {
  const QString euro513 = QString(171, QChar(0x20AC));  // 513 UTF-8 bytes
  struct Case {
    const char* name;
    QJsonValue device;
    QJsonValue expectedDevice;
    QJsonValue expectedNotice;
  } cases[] = {
      {"null: default", QJsonValue::Null, "Built-in", QJsonValue::Null},
      {"only spaces: default", "   ", "Built-in", QJsonValue::Null},
      {"513 bytes: default", euro513, "Built-in", QJsonValue::Null},
      {"surrounding spaces are trimmed", "  USB Mic \t", "USB Mic", QJsonValue::Null},
      {"512 bytes is a name", QString(512, 'x'), "Built-in",
       QString("\u201C%1\u201D is not connected, so Korvel is using the system default microphone.").arg(QString(512, 'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = startWith(c.device);
    ASSERT_TRUE(started) << started.error().toStdString();
    const QJsonObject status = started->toObject();
    EXPECT_TRUE(status["microphone"].toBool());
    EXPECT_EQ(status["microphoneDevice"], c.expectedDevice);
    EXPECT_EQ(status["microphoneNotice"], c.expectedNotice);
    ASSERT_TRUE(invoke("cancel_transcription_capture"));
  }
  const auto missing = invoke("start_transcription_capture", {{"microphoneDevice", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().contains("includeMicrophone")) << missing.error().toStdString();
  EXPECT_EQ(source->liveStreams, 0) << "a rejected call never reaches the engine";
}

TEST_F(AudioCommands, ListsEachInputNameOnceWithTheDefaultByName) {
  auto twin = std::make_shared<FakeInputDevice>("USB Mic");
  auto output = std::make_shared<FakeInputDevice>("HDMI");
  output->input = false;
  auto unnamed = std::make_shared<FakeInputDevice>("?");
  unnamed->nameError = "gone";
  // The right side is built in full from the old entries before it replaces the list. Of its five
  // devices, HDMI is left out as no input, the unnamed one for its name error and the last USB Mic
  // as a repeat, which leaves two names.
  library->all = {twin, output, library->all[0], unnamed, library->all[1]};
  library->defaultDevice = std::make_shared<FakeInputDevice>("USB Mic");  // same name, another device

  auto listed = invoke("list_audio_input_devices");
  ASSERT_TRUE(listed) << listed.error().toStdString();
  EXPECT_EQ(QJsonDocument(listed->toArray()).toJson(QJsonDocument::Compact),
            R"([{"isDefault":true,"name":"USB Mic"},{"isDefault":false,"name":"Built-in"}])");

  library->enumerationError = "Connection refused";
  EXPECT_EQ(invoke("list_audio_input_devices").error(), "Could not list microphones: Connection refused");
  library->all.clear();
  library->enumerationError.reset();
  EXPECT_EQ(invoke("list_audio_input_devices")->toArray().size(), 0);
  library->enumerationThrows = "backend crashed";
  EXPECT_EQ(invoke("list_audio_input_devices").error(), "audio device task panicked: backend crashed");
}

}  // namespace
}  // namespace korvel
