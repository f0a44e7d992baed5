#pragma once
// Tries a recogniser before the app saves it: a short clip of speech through the transcription
// server (or the built-in PocketSphinx), with the text it heard and how long it took, or the
// exact reason it failed (server/upstream_failure.h).
#include "remote_transcriber.h"
#include "server/upstream_failure.h"

#include <QCoro/QCoroTask>
#include <cstdint>
#include <vector>

namespace localcloud::live {

struct TranscriptionCheck {
  UpstreamOutcome outcome;
  QString text;        // what the recogniser heard
  qint64 elapsedMs = -1;
  bool ok() const { return outcome.failure == UpstreamFailure::None; }
};

// speech: 16 kHz mono samples. network is used from the calling thread only.
QCoro::Task<TranscriptionCheck> checkTranscription(AsrSettings settings, std::vector<int16_t> speech,
                                                   QNetworkAccessManager* network, int timeoutMs);

// The built-in recogniser on the clip. Blocks for about a second (loading the model): call it
// off the event loop's thread.
TranscriptionCheck checkBuiltInTranscription(const std::vector<int16_t>& speech);

// The samples of a mono 16 kHz 16-bit PCM WAV file; an error for anything else.
korvel::Result<std::vector<int16_t>> samplesOfWav(const QByteArray& wav);

}  // namespace localcloud::live
