#include "transcription_worker.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <ctime>
#include <vector>

namespace localcloud::live {
namespace {

qint64 threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

TranscriptionWorker::TranscriptionWorker(std::shared_ptr<DecoderPool> pool, korvel::Result<AsrSettings> settings)
    : settings_(std::move(settings)), pool_(std::move(pool)) {}

TranscriptionWorker::~TranscriptionWorker() { pool_->release(std::move(decoder_)); }

bool TranscriptionWorker::ensureDecoder() {
  if (decoder_ || remote_) return true;
  if (failed_) return false;
  if (!settings_) {
    failed_ = true;
    emit failed(settings_.error());
    return false;
  }
  if (settings_->provider == AsrProvider::OpenAiCompatible) {
    // Created here, on the worker's own thread, so its network replies arrive on it.
    remote_ = new RemoteTranscriber(*settings_, this);
    connect(remote_, &RemoteTranscriber::fragment, this, &TranscriptionWorker::fragment);
    connect(remote_, &RemoteTranscriber::turnEnded, this, &TranscriptionWorker::turnEnded);
    connect(remote_, &RemoteTranscriber::failed, this, [this](const QString& message) {
      failed_ = true;
      emit failed(message);
    });
    return true;
  }
  auto decoder = pool_->acquire();
  if (!decoder) {
    failed_ = true;
    emit failed(decoder.error());
    return false;
  }
  decoder_ = std::move(*decoder);
  return true;
}

void TranscriptionWorker::addAudio(const QByteArray& pcm) {
  std::vector<int16_t> samples(static_cast<std::size_t>(pcm.size() / 2));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
  }
  samples_ += static_cast<qint64>(samples.size());
  // A transcription server gets whole utterances cut by its own detector; an unusable setting
  // fails at the first audio either way.
  if (!settings_ || settings_->provider == AsrProvider::OpenAiCompatible) {
    if (ensureDecoder()) remote_->addAudio(samples.data(), samples.size());
    return;
  }
  // PocketSphinx reads only what the gate lets through; its decoder is taken at the first speech.
  QElapsedTimer timer;
  timer.start();
  const qint64 cpuStart = threadCpuNs();
  std::vector<int16_t> passed;
  gate_.feed(samples.data(), samples.size(), passed);
  if (passed.empty() || !ensureDecoder()) {
    decodeCpuNs_ += threadCpuNs() - cpuStart;
    decodeNs_ += timer.nsecsElapsed();
    return;
  }
  const QStringList ended = decoder_->feed(passed.data(), passed.size());
  decodeCpuNs_ += threadCpuNs() - cpuStart;
  decodeNs_ += timer.nsecsElapsed();
  for (const QString& text : ended) emit fragment(text);
}

void TranscriptionWorker::endAudio() {
  if (remote_) {
    remote_->endAudio();
    return;
  }
  if (decoder_) {
    const QString text = decoder_->finish();
    if (!text.isEmpty()) emit fragment(text);
  }
  emit turnEnded();
}

}  // namespace localcloud::live
