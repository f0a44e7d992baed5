/*
 * Turns page requests into calls on the shared capture engine, run on the blocking pool while the
 * coroutine awaits them. Two atomics carry state between calls: CAPTURE_ACTIVE admits one capture
 * at a time, and captureLost remembers that a running one died. Start sets the first; a failed
 * start, a loss or a finished cancel clears it. A read that fails after a loss takes the second
 * and sends the stop event to the page. Device listing needs no engine and asks the input library
 * directly.
 */
#include "audio/audio_commands.h"

#include <QJsonObject>
#include <QSet>

#include "core/app_context.h"
#include "core/command_table.h"
#include "core/event_table.h"
#include "base/logging.h"
#include "core/runtime.h"
#include "base/blocking.h"
#include "audio/capture_active.h"
#include "audio/capture_engine.h"
#include "audio/capture_stop.h"
#include "platform/audio_input.h"
#include "platform/system_audio.h"

namespace korvel {

std::atomic<bool> CAPTURE_ACTIVE{false};

namespace audio {

namespace {

auto log() { return logging::get("korvel_lib::audio"); }

const QString kCapturePanicked = QStringLiteral("audio capture task panicked: ");
const QString kDevicePanicked = QStringLiteral("audio device task panicked: ");
const QString kStopPanicked = QStringLiteral("transcription capture task panicked: ");

// Set from the sound system's thread when a running capture dies; the read that finds the
// dead capture tells the page (on the main thread, where events are sent from).
std::atomic<bool> captureLost{false};

// Touches nothing but atomics, because it runs on the sound system's thread. Clearing
// CAPTURE_ACTIVE lets the page start again even before a read has noticed the loss; the engine
// drops the dead session at that start.
void onCaptureLost() {
  CAPTURE_ACTIVE.exchange(false);
  captureLost.store(true);
}

QThreadPool* pool(AppContext& ctx) { return ctx.runtimeThread->blockingPool(); }

// Plain functions, not expressions inside the coroutines: g++ 12 mishandles conditional
// temporaries in coroutine frames.
std::shared_ptr<SystemAudioSource> systemAudio(AppContext& ctx) {
  return ctx.platform ? ctx.platform->systemAudio : nullptr;
}
std::shared_ptr<AudioInputLibrary> audioInput(AppContext& ctx) {
  return ctx.platform ? ctx.platform->audioInput : nullptr;
}

// Cancel on the engine; a closed channel or a lost acknowledgement is not an error here.
Result<void> cancelOnEngine() {
  auto engine = control();
  if (engine) (void)(*engine)->cancel();
  return {};
}

}  // namespace

QCoro::Task<CommandResult> startCaptureCommand(AppContext& ctx, StartArgs args) {
  const std::optional<QString> device = normalizeDeviceName(args.microphoneDevice);
  // The exchange claims the flag in one step, so of two racing starts one sees false and
  // continues. From here on, a failure has to give the flag back.
  if (CAPTURE_ACTIVE.exchange(true)) co_return fail(QStringLiteral("Audio capture is already running."));
  // Forgets a loss of the previous capture that no read has reported, so it is not announced
  // during this one.
  captureLost.store(false);
  std::shared_ptr<SystemAudioSource> source = systemAudio(ctx);
  std::shared_ptr<AudioInputLibrary> inputs = audioInput(ctx);
  const bool includeMicrophone = args.includeMicrophone;
  // Named locals only inside co_await: g++ 12 destroys some temporaries there twice.
  auto work = [includeMicrophone, device, source, inputs]() -> Result<CaptureStatus> {
    auto engine = control();
    if (!engine) return engine.failure();
    return (*engine)->start(includeMicrophone, device, source, inputs, onCaptureLost);
  };
  QCoro::Task<Result<CaptureStatus>> task = runBlocking<CaptureStatus>(pool(ctx), kCapturePanicked, std::move(work));
  Result<CaptureStatus> status = co_await std::move(task);
  if (!status) {
    // Exceptions from the work arrive here too, since runBlocking turns them into failures.
    // Without this reset, later starts would be refused until a cancel.
    CAPTURE_ACTIVE.exchange(false);
    log()->warn("[transcription] capture did not start: {}", status.error().toStdString());
    co_return status.failure();
  }
  co_return QJsonValue(status->toJson());
}

namespace {

// Runs a drain on the engine; a failure after the capture died also tells the page, once.
template <typename T>
QCoro::Task<Result<T>> drainEngine(AppContext& ctx, Result<T> (CaptureEngine::*drain)()) {
  // control() is called on the pool as well, because its first call starts the engine thread and
  // may wait on a mutex.
  auto work = [drain]() -> Result<T> {
    auto engine = control();
    if (!engine) return engine.failure();
    return ((*engine)->*drain)();
  };
  QCoro::Task<Result<T>> task = runBlocking<T>(pool(ctx), kCapturePanicked, std::move(work));
  Result<T> drained = co_await std::move(task);
  // The order matters: a successful read leaves the mark for the read that does meet the fault.
  // The exchange then lets one of several failing reads send the event.
  if (!drained && captureLost.exchange(false) && ctx.events) {
    emitEvent(ctx.events, event::audioCaptureStopped, QJsonObject{{QStringLiteral("message"), drained.error()}});
  }
  co_return drained;
}

}  // namespace

QCoro::Task<CommandResult> readChunksCommand(AppContext& ctx, NoArgs) {
  Result<QStringList> chunks = co_await drainEngine(ctx, &CaptureEngine::drainLive);
  if (!chunks) co_return chunks.failure();
  co_return QJsonValue(QJsonArray::fromStringList(*chunks));
}

QCoro::Task<CommandResult> readStreamsCommand(AppContext& ctx, NoArgs) {
  Result<SplitChunks> chunks = co_await drainEngine(ctx, &CaptureEngine::drainSplit);
  if (!chunks) co_return chunks.failure();
  co_return QJsonValue(QJsonObject{{QStringLiteral("microphone"), QJsonArray::fromStringList(chunks->microphone)},
                                   {QStringLiteral("system"), QJsonArray::fromStringList(chunks->system)}});
}

QCoro::Task<CommandResult> cancelCaptureCommand(AppContext& ctx, NoArgs) {
  QCoro::Task<Result<void>> task = runBlocking<void>(pool(ctx), kCapturePanicked, cancelOnEngine);
  Result<void> done = co_await std::move(task);
  if (!done) co_return done.failure();
  // Cleared after the engine has let go of its session; earlier, a quick new start could pass this
  // flag and still be refused by the engine.
  CAPTURE_ACTIVE.exchange(false);
  co_return nullResult();
}

QCoro::Task<CommandResult> listDevicesCommand(AppContext& ctx, NoArgs) {
  std::shared_ptr<AudioInputLibrary> inputs = audioInput(ctx);
  auto work = [inputs] { return listInputDevices(inputs.get()); };
  QCoro::Task<Result<QJsonArray>> task = runBlocking<QJsonArray>(pool(ctx), kDevicePanicked, std::move(work));
  Result<QJsonArray> list = co_await std::move(task);
  if (!list) co_return list.failure();
  co_return QJsonValue(*list);
}

std::optional<QString> normalizeDeviceName(const std::optional<QString>& name) {
  if (!name) return std::nullopt;
  QString trimmed = name->trimmed();
  // The limit counts encoded bytes, not characters: 300 times "é" is 600 bytes, over the 512
  // allowed, so the default microphone is used.
  if (trimmed.isEmpty() || trimmed.toUtf8().size() > kMaxDeviceNameBytes) return std::nullopt;
  return trimmed;
}

Result<QJsonArray> listInputDevices(AudioInputLibrary* library) {
  if (!library) return fail(QStringLiteral("Could not list microphones: no audio input library"));
  std::optional<QString> defaultName;
  // Failing to find the default is not an error; the list is still returned, with isDefault false
  // throughout.
  if (auto d = library->defaultInputDevice()) {
    if (auto n = d->name()) defaultName = *n;
  }
  auto devices = library->devices();
  if (!devices) return fail(QStringLiteral("Could not list microphones: ") + devices.error());
  QJsonArray list;
  QSet<QString> seen;
  for (const auto& device : *devices) {
    if (!device || !device->supportsInput()) continue;
    auto name = device->name();
    // A capture is started by device name, so a second device with the same name could not be told
    // apart and is left out. Devices whose name cannot be read are skipped for the same reason.
    if (!name || seen.contains(*name)) continue;
    seen.insert(*name);
    list.append(QJsonObject{{QStringLiteral("isDefault"), defaultName && *defaultName == *name},
                            {QStringLiteral("name"), *name}});
  }
  return list;
}

}  // namespace audio

// Same steps as cancelCaptureCommand, for callers that want a plain Result instead of a command
// reply.
QCoro::Task<Result<void>> stopCaptureHalf(AppContext& ctx) {
  QCoro::Task<Result<void>> task =
      runBlocking<void>(ctx.runtimeThread->blockingPool(), audio::kStopPanicked, audio::cancelOnEngine);
  Result<void> done = co_await std::move(task);
  if (!done) co_return done;  // CAPTURE_ACTIVE stays set: a later cancel clears it
  CAPTURE_ACTIVE.exchange(false);
  co_return Result<void>{};
}

}  // namespace korvel
