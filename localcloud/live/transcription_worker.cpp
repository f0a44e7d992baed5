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

TranscriptionWorker::TranscriptionWorker(std::shared_ptr<DecoderPool> pool) : pool_(std::move(pool)) {}

TranscriptionWorker::~TranscriptionWorker() { pool_->release(std::move(decoder_)); }

bool TranscriptionWorker::ensureDecoder() {
  if (decoder_) return true;
  if (failed_) return false;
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
  if (!ensureDecoder()) return;
  std::vector<int16_t> samples(static_cast<std::size_t>(pcm.size() / 2));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
  }
  QElapsedTimer timer;
  timer.start();
  const qint64 cpuStart = threadCpuNs();
  const QStringList ended = decoder_->feed(samples.data(), samples.size());
  decodeCpuNs_ += threadCpuNs() - cpuStart;
  decodeNs_ += timer.nsecsElapsed();
  samples_ += static_cast<qint64>(samples.size());
  for (const QString& text : ended) emit fragment(text);
}

void TranscriptionWorker::endAudio() {
  if (decoder_) {
    const QString text = decoder_->finish();
    if (!text.isEmpty()) emit fragment(text);
  }
  emit turnEnded();
}

}  // namespace localcloud::live
