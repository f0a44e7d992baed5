/*
 * Puts one piece of speech through the configured recogniser and reports the text heard with the
 * time taken, or an outcome that says what failed. The settings choose the path: a single HTTP
 * request awaited in a coroutine, or a local decoder run to its end in the calling thread. The WAV
 * reader yields samples in the form both paths take. No state is kept between calls.
 */
#include "transcription_check.h"

#include "speech_decoder.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtEndian>
#include <algorithm>
#include <memory>

namespace localcloud::live {

// Settings and speech are taken by value so that they live in the coroutine frame: the settings
// are read again after the suspension. The network manager is only pointed to and must outlive the
// wait.
QCoro::Task<TranscriptionCheck> checkTranscription(AsrSettings settings, std::vector<int16_t> speech,
                                                   QNetworkAccessManager* network, int timeoutMs) {
  // This branch never suspends, so the caller is blocked while the model loads and decodes, and
  // timeoutMs does not apply.
  if (settings.provider == AsrProvider::PocketSphinx) co_return checkBuiltInTranscription(speech);
  TranscriptionCheck check;
  QElapsedTimer clock;
  clock.start();
  OwnedReply reply(postTranscription(network, settings, speech));
  QNetworkReply* raw = reply.get();
  auto finishing = finishWithin(raw, timeoutMs);
  const bool timedOut = co_await finishing;
  check.elapsedMs = clock.elapsed();

  const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = raw->readAll();
  // The attribute is absent when no HTTP response arrived, which toInt turns into 0.
  if (status == 0) {
    check.outcome = transportFailure(*raw, timedOut, timeoutMs);
  } else if (status < 200 || status > 299) {
    check.outcome = statusFailure(status, body, settings.model, transcriptionUrl(settings.baseUrl), !settings.apiKey.isEmpty());
  } else if (raw->error() != QNetworkReply::NoError) {
    // A success status can still come with an error, for example when the connection drops partway
    // through the body.
    check.outcome = transportFailure(*raw, timedOut, timeoutMs);
  } else if (const QJsonValue text = QJsonDocument::fromJson(body).object().value("text"); !text.isString()) {
    check.outcome = {UpstreamFailure::NotCompatible,
                     "The reply is not an OpenAI-compatible transcription ({\"text\": ...}): " +
                         QString::fromUtf8(body).simplified().left(120)};
  } else {
    check.text = text.toString().trimmed();
  }
  co_return check;
}

TranscriptionCheck checkBuiltInTranscription(const std::vector<int16_t>& speech) {
  TranscriptionCheck check;
  QElapsedTimer clock;
  clock.start();
  auto decoder = SpeechDecoder::open(SpeechModelPaths::installed());
  if (!decoder) {
    check.outcome = {UpstreamFailure::ServerError, "The built-in recogniser could not start: " + decoder.error()};
    return check;
  }
  QStringList heard = (*decoder)->feed(speech.data(), speech.size());
  // feed returns only what has settled or been ended by a pause; finish brings out the last words.
  heard << (*decoder)->finish();
  heard.removeAll(QString());
  check.text = heard.join(' ').simplified();
  check.elapsedMs = clock.elapsed();
  return check;
}

korvel::Result<std::vector<int16_t>> samplesOfWav(const QByteArray& wav) {
  if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return korvel::fail("Not a WAV file.");
  qsizetype at = 12;
  bool formatOk = false;
  while (at + 8 <= wav.size()) {
    const QByteArray id = wav.mid(at, 4);
    const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
    const qsizetype body = at + 8;
    // A data chunk may claim more than the file holds, since its length is clipped below.
    if (body + qsizetype(size) > wav.size() && id != "data") break;
    if (id == "fmt " && size >= 16) {
      const quint16 format = qFromLittleEndian<quint16>(wav.constData() + body);
      const quint16 channels = qFromLittleEndian<quint16>(wav.constData() + body + 2);
      const quint32 rate = qFromLittleEndian<quint32>(wav.constData() + body + 4);
      const quint16 bits = qFromLittleEndian<quint16>(wav.constData() + body + 14);
      formatOk = format == 1 && channels == 1 && rate == 16000 && bits == 16;
    } else if (id == "data") {
      if (!formatOk) return korvel::fail("The WAV file is not mono 16 kHz 16-bit PCM.");
      const qsizetype bytes = std::min<qsizetype>(size, wav.size() - body) & ~qsizetype(1);
      std::vector<int16_t> samples(std::size_t(bytes / 2));
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = qFromLittleEndian<qint16>(wav.constData() + body + 2 * i);
      return samples;
    }
    // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at = body + qsizetype(size) + (size & 1);
  }
  return korvel::fail("The WAV file has no audio data.");
}

}  // namespace localcloud::live
