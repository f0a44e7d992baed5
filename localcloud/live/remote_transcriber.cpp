/*
 * Cuts incoming 16 kHz samples into utterances by loudness and posts each as a WAV file to a
 * transcription server, one request at a time. Audio goes from addAudio through the cutter into a
 * queue; sendNext posts its head, and onReply emits the text before sending the next, so fragments
 * keep the spoken order. endAudio flushes the cutter and marks how many answers the turn still
 * needs. The first failure is final: the queue is dropped and later audio ignored.
 */
#include "remote_transcriber.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtEndian>
#include <cmath>

namespace localcloud::live {

korvel::Result<AsrSettings> AsrSettings::fromEnvironment(const QProcessEnvironment& env) {
  AsrSettings settings;
  const QString provider = env.value("KORVEL_ASR_PROVIDER").trimmed().toLower();
  settings.baseUrl = QUrl(env.value("KORVEL_ASR_BASE_URL").trimmed());
  settings.model = env.value("KORVEL_ASR_MODEL").trimmed();
  settings.apiKey = env.value("KORVEL_ASR_API_KEY").trimmed();
  // toInt gives 0 for missing or malformed text, so the default timeout then stays.
  if (const int timeout = env.value("KORVEL_ASR_TIMEOUT_MS").toInt(); timeout > 0) settings.requestTimeoutMs = timeout;
  // A base URL alone is enough to select the openai branch below; with neither variable set, the
  // default provider stays.
  if (provider == "pocketsphinx" || (provider.isEmpty() && settings.baseUrl.isEmpty())) return settings;
  if (provider.isEmpty() || provider == "openai") {
    settings.provider = AsrProvider::OpenAiCompatible;
    if (!settings.baseUrl.isValid() || settings.baseUrl.scheme().isEmpty()) {
      return korvel::fail("KORVEL_ASR_PROVIDER=openai needs KORVEL_ASR_BASE_URL (for example http://127.0.0.1:8080/v1).");
    }
    if (settings.model.isEmpty()) settings.model = QStringLiteral("whisper-1");
    return settings;
  }
  return korvel::fail("KORVEL_ASR_PROVIDER must be pocketsphinx or openai.");
}

// Samples short of a whole frame wait in pending_ for the next call, so the cuts do not depend on
// how the client sized its chunks.
std::vector<std::vector<int16_t>> UtteranceCutter::feed(const int16_t* samples, std::size_t count) {
  std::vector<std::vector<int16_t>> ended;
  pending_.insert(pending_.end(), samples, samples + count);
  std::size_t offset = 0;
  for (; offset + kFrameSamples <= pending_.size(); offset += kFrameSamples) frame(pending_.data() + offset, ended);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  return ended;
}

void UtteranceCutter::frame(const int16_t* samples, std::vector<std::vector<int16_t>>& ended) {
  double sum = 0;
  for (int i = 0; i < kFrameSamples; ++i) sum += double(samples[i]) * samples[i];
  const double level = std::sqrt(sum / kFrameSamples);
  // The level is the frame's root mean square. With noise_ at 50 the threshold is the floor of
  // 300; at 200 it is 600.
  const bool loud = level > std::max(3.0 * noise_, 300.0);
  // For example, noise_ 100 and a quiet frame of level 200 give 95 + 10 = 105.
  if (!loud) noise_ = 0.95 * noise_ + 0.05 * std::max(level, 50.0);  // follows the room, not the voice
  if (!inSpeech_) {
    lead_.emplace_back(samples, samples + kFrameSamples);
    if (lead_.size() > 15) lead_.pop_front();  // 0.3 s before the speech
    loudFrames_ = loud ? loudFrames_ + 1 : 0;
    // Three loud frames in a row are needed, so a single click opens no utterance.
    if (loudFrames_ < 3) return;
    inSpeech_ = true;
    quietFrames_ = 0;
    // lead_ already holds the three loud frames, the current one included, so at most 12 earlier
    // frames precede them. Returning below keeps the current frame from being added twice.
    for (const auto& kept : lead_) utterance_.insert(utterance_.end(), kept.begin(), kept.end());
    lead_.clear();
    return;
  }
  utterance_.insert(utterance_.end(), samples, samples + kFrameSamples);
  quietFrames_ = loud ? 0 : quietFrames_ + 1;
  // The length cap also cuts speech that never pauses; what follows must again show three loud
  // frames to open the next utterance.
  if (quietFrames_ >= kEndSilenceFrames || utterance_.size() >= std::size_t(kMaxUtteranceSamples)) {
    ended.push_back(std::move(utterance_));
    utterance_.clear();
    inSpeech_ = false;
    loudFrames_ = 0;
  }
}

// Returns the utterance in progress, or nothing outside speech, and drops any part frame. noise_
// is kept, so the next turn starts with the room level already learned.
std::vector<int16_t> UtteranceCutter::finish() {
  std::vector<int16_t> rest;
  if (inSpeech_) rest = std::move(utterance_);
  utterance_.clear();
  pending_.clear();
  lead_.clear();
  inSpeech_ = false;
  loudFrames_ = 0;
  return rest;
}

QByteArray wavFile(const std::vector<int16_t>& samples) {
  const quint32 dataBytes = quint32(samples.size() * 2);
  QByteArray out(44, '\0');
  char* h = out.data();
  auto u32 = [](char* at, quint32 v) { qToLittleEndian<quint32>(v, at); };
  auto u16 = [](char* at, quint16 v) { qToLittleEndian<quint16>(v, at); };
  std::memcpy(h, "RIFF", 4);
  // Counts all bytes after this field: one second of audio has 32000 data bytes, so 32036 is
  // written here.
  u32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  u32(h + 16, 16);
  u16(h + 20, 1);  // PCM
  u16(h + 22, 1);  // mono
  u32(h + 24, 16000);
  u32(h + 28, 32000);
  u16(h + 32, 2);
  u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  u32(h + 40, dataBytes);
  out.reserve(44 + int(dataBytes));
  for (int16_t sample : samples) {
    char bytes[2];
    qToLittleEndian<qint16>(sample, bytes);
    out.append(bytes, 2);
  }
  return out;
}

QNetworkReply* postTranscription(QNetworkAccessManager* network, const AsrSettings& settings,
                                 const std::vector<int16_t>& speech) {
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart file;
  file.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="speech.wav")");
  file.setHeader(QNetworkRequest::ContentTypeHeader, "audio/wav");
  file.setBody(wavFile(speech));
  form->append(file);
  for (const auto& [name, value] : {std::pair<QString, QString>{"model", settings.model}, {"response_format", "json"}}) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    form->append(part);
  }
  QNetworkRequest request(transcriptionUrl(settings.baseUrl));
  if (!settings.apiKey.isEmpty()) request.setRawHeader("Authorization", "Bearer " + settings.apiKey.toUtf8());
  // A redirect is not followed, so the audio and the key are not sent on to another address;
  // onReply reports the 3xx status as a failure.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network->post(request, form);
  // The form must outlive the upload; as a child of the reply it is deleted with it.
  form->setParent(reply);
  return reply;
}

// A base path of "/v1" or "/v1/" gives "/v1/audio/transcriptions" either way.
QUrl transcriptionUrl(const QUrl& base) {
  QUrl url = base;
  url.setPath(url.path().endsWith('/') ? url.path() + "audio/transcriptions" : url.path() + "/audio/transcriptions");
  return url;
}

RemoteTranscriber::RemoteTranscriber(AsrSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)), timeout_(new QTimer(this)) {
  timeout_->setSingleShot(true);
  // Aborting makes the reply finish with OperationCanceledError, which onReply turns into the
  // timeout message.
  connect(timeout_, &QTimer::timeout, this, [this] {
    if (inFlight_) inFlight_->abort();
  });
}

RemoteTranscriber::~RemoteTranscriber() {
  if (inFlight_) {
    // abort() emits finished at once; still connected, it would run onReply on an object being
    // destroyed.
    inFlight_->disconnect(this);
    inFlight_->abort();
  }
}

void RemoteTranscriber::addAudio(const int16_t* samples, std::size_t count) {
  if (failed_) return;
  for (auto& utterance : cutter_.feed(samples, count)) enqueue(std::move(utterance));
}

void RemoteTranscriber::endAudio() {
  if (failed_) return;
  auto rest = cutter_.finish();
  if (!rest.empty()) enqueue(std::move(rest));
  // With 3 utterances enqueued and 1 answered, this turn ends when answered_ reaches 3; with none
  // outstanding it ends right away.
  endAfter_.push_back(enqueued_);
  endTurnsAnswered();
}

void RemoteTranscriber::endTurnsAnswered() {
  // Several ends can wait for the same count, and each gets its own signal.
  while (!endAfter_.empty() && endAfter_.front() <= answered_) {
    endAfter_.pop_front();
    emit turnEnded();
  }
}

void RemoteTranscriber::enqueue(std::vector<int16_t> utterance) {
  queue_.push_back(std::move(utterance));
  ++enqueued_;
  sendNext();
}

void RemoteTranscriber::sendNext() {
  if (inFlight_ || queue_.empty() || failed_) return;
  const std::vector<int16_t> utterance = std::move(queue_.front());
  queue_.pop_front();

  inFlight_ = postTranscription(network_, settings_, utterance);
  connect(inFlight_, &QNetworkReply::finished, this, [this, reply = inFlight_] { onReply(reply); });
  timeout_->start(settings_.requestTimeoutMs);
}

void RemoteTranscriber::onReply(QNetworkReply* reply) {
  timeout_->stop();
  // Must be cleared before sendNext below, which does nothing while a request is in flight.
  inFlight_ = nullptr;
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // An aborted reply is already closed and cannot be read.
  const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
  QString problem;
  if (reply->error() == QNetworkReply::OperationCanceledError) {
    problem = QStringLiteral("The transcription server did not answer within %1 s.").arg(settings_.requestTimeoutMs / 1000);
  } else if (status == 0) {
    // User name and password in the URL are stripped, since this text leaves through the failed
    // signal.
    problem = "The transcription server could not be reached (" + settings_.baseUrl.adjusted(QUrl::RemoveUserInfo).toString() + ").";
  } else if (status < 200 || status >= 300) {
    const QString message = QJsonDocument::fromJson(body).object().value("error").toObject().value("message").toString();
    problem = QStringLiteral("The transcription server answered %1%2").arg(status).arg(message.isEmpty() ? "." : ": " + message.left(200));
  }
  const QJsonValue text = QJsonDocument::fromJson(body).object().value("text");
  if (problem.isEmpty() && !text.isString()) problem = "The transcription server's answer has no text.";
  if (!problem.isEmpty()) {
    failed_ = true;
    queue_.clear();
    emit failed(problem);
    return;
  }
  // Answers without words count too, or a turn holding only noise would never end.
  ++answered_;
  const QString heard = text.toString().simplified();
  if (!heard.isEmpty()) emit fragment(heard);
  // Comes after the fragment, so a turn's last text precedes its end.
  endTurnsAnswered();
  sendNext();
}

}  // namespace localcloud::live
