/*
 * Picks an input device, reads its default format, then builds and starts a stream whose callback
 * passes each buffer to the shared microphone track. A requested device that cannot be found is
 * replaced by the system default, with a notice for the user. Failures come back as user-readable
 * text, and the stream is handed to the caller only once it is playing.
 */
#include "audio/library_microphone.h"

#include "base/logging.h"
#include "audio/audio_tap.h"

namespace korvel::audio {

namespace {

auto log() { return logging::get("korvel_lib::audio_capture"); }

// A device name that is the requested one byte for byte.
std::shared_ptr<InputDevice> findByName(AudioInputLibrary& library, const QString& name) {
  auto devices = library.devices();
  if (!devices) return nullptr;
  const QByteArray wanted = name.toUtf8();
  for (const auto& d : *devices) {
    // Null entries and devices without input are skipped, so an output device sharing the name
    // cannot match; the first match wins.
    if (!d || !d->supportsInput()) continue;
    auto n = d->name();
    if (n && n->toUtf8() == wanted) return d;
  }
  return nullptr;
}

}  // namespace

QString notConnectedNotice(const QString& requested) {
  return QStringLiteral("\u201C%1\u201D is not connected, so Korvel is using the system default microphone.").arg(requested);
}

Result<LibraryMicrophone> openLibraryMicrophone(AudioInputLibrary* library, const std::optional<QString>& deviceName,
                                                std::shared_ptr<Tracks> tracks) {
  LibraryMicrophone mic;
  std::shared_ptr<InputDevice> device;
  if (!deviceName) {
    device = library ? library->defaultInputDevice() : nullptr;
    if (!device) return fail(QStringLiteral("No microphone input device is available."));
  } else {
    // A null library counts as a missing device, so both branches end in an error text rather than
    // a dereference.
    device = library ? findByName(*library, *deviceName) : nullptr;
    if (!device) {
      device = library ? library->defaultInputDevice() : nullptr;
      if (!device) {
        return fail(QStringLiteral("\u201C%1\u201D is not connected and no other microphone is available.").arg(*deviceName));
      }
      mic.notice = notConnectedNotice(*deviceName);
    }
  }

  // An unreadable name is not fatal: the label falls back and opening continues, unlike an
  // unreadable format.
  const Result<QString> name = device->name();
  mic.deviceName = name ? *name : QStringLiteral("Microphone");
  const Result<InputStreamConfig> config = device->defaultInputConfig();
  if (!config) return fail(QStringLiteral("Could not read the microphone's input format: %1").arg(config.error()));

  log()->info("[microphone] opening \"{}\" at {} Hz, {} channel(s), {}",
              name ? name->toStdString() : std::string("<unnamed>"), config->sampleRate, config->channels,
              sampleFormatName(config->format).toStdString());

  if (config->format == InputSampleFormat::Other) {
    return fail(QStringLiteral("Unsupported microphone sample format: %1").arg(config->formatName));
  }
  const unsigned channels = config->channels;
  const double rate = config->sampleRate;
  // The lambda holds its own shared_ptr, keeping the tracks alive for as long as the callback
  // exists.
  auto onData = [tracks, channels, rate](const InputData& data) {
    microphone_did_input(tracks->microphone, channels, rate, data);
  };
  auto onError = [](const QString& error) {
    log()->warn("[microphone] input stream error, recording stopped: {}", error.toStdString());
  };
  auto stream = device->buildInputStream(*config, onData, onError);
  if (!stream) return fail(QStringLiteral("Could not open the microphone: %1").arg(stream.error()));
  // On failure the local stream is destroyed on return, so no half-started microphone reaches the
  // caller.
  if (auto played = (*stream)->play(); !played) {
    return fail(QStringLiteral("Could not start the microphone: %1").arg(played.error()));
  }
  mic.stream = std::move(*stream);
  return mic;
}

}  // namespace korvel::audio
