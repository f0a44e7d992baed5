#pragma once
// Runs one connection's speech decoding on its own thread, so recognising speech never
// stalls the server's thread. Audio is queued to it in arrival order; text comes back as signals.
// The recogniser is PocketSphinx, or the transcription server the settings name.
#include "remote_transcriber.h"
#include "speech_decoder.h"
#include "speech_gate.h"

#include <QByteArray>
#include <QObject>
#include <memory>

namespace localcloud::live {

class TranscriptionWorker : public QObject {
  Q_OBJECT
 public:
  // settings: the recogniser in force when the connection opened (invalid ones fail the turn).
  TranscriptionWorker(std::shared_ptr<DecoderPool> pool, korvel::Result<AsrSettings> settings);
  ~TranscriptionWorker() override;

  // 16 kHz mono signed 16-bit little-endian PCM; an even number of bytes.
  void addAudio(const QByteArray& pcm);
  // Ends the turn: the last utterance's text (if any), then turnEnded.
  void endAudio();

  double audioSeconds() const { return samples_ / double(SpeechDecoder::kSampleRate); }
  double decodeSeconds() const { return decodeNs_ / 1e9; }
  double decodeCpuSeconds() const { return decodeCpuNs_ / 1e9; }
  // Seconds of audio the gate let through to PocketSphinx.
  double speechSeconds() const { return gate_.passedSamples() / double(SpeechDecoder::kSampleRate); }

 signals:
  void fragment(const QString& text);
  void turnEnded();
  void failed(const QString& message);

 private:
  bool ensureDecoder();

  korvel::Result<AsrSettings> settings_;
  RemoteTranscriber* remote_ = nullptr;  // when a transcription server is configured
  std::shared_ptr<DecoderPool> pool_;
  std::unique_ptr<SpeechDecoder> decoder_;
  SpeechGate gate_;
  bool failed_ = false;
  qint64 samples_ = 0;
  qint64 decodeNs_ = 0;
  qint64 decodeCpuNs_ = 0;  // this thread's CPU time: the cost without other processes' load
};

}  // namespace localcloud::live
