#pragma once
// Tries a model server before the app saves it: lists its models, sends a tiny streamed request
// (the time to its first token), then a 1×1 PNG to learn whether the model takes images. Every
// failure carries its exact reason (server/upstream_failure.h).
#include "model_settings.h"
#include "server/upstream_failure.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>

class QNetworkAccessManager;

namespace localcloud::proxy {

struct ConnectionCheck {
  UpstreamOutcome outcome;
  QString model;                       // the model that answered (as the server names it)
  qint64 firstTokenMs = -1;
  std::optional<bool> imagesAccepted;  // nullopt: not learnt (the text request failed, or the image one timed out)
  QString imageMessage;                // why images were refused or not learnt
  bool ok() const { return outcome.failure == UpstreamFailure::None; }
};

struct ModelList {
  UpstreamOutcome outcome;
  QStringList models;  // sorted, without Gemini's "models/" prefix
};

// An offline provider needs no check: it answers with success at once. network is used from
// the calling thread only; timeoutMs bounds each request.
QCoro::Task<ConnectionCheck> checkConnection(ModelSettings settings, QNetworkAccessManager* network, int timeoutMs);
QCoro::Task<ModelList> listModels(ModelSettings settings, QNetworkAccessManager* network, int timeoutMs);

// A 1×1 PNG, Base64: the smallest image a model can be asked about.
inline constexpr const char* kProbePngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

}  // namespace localcloud::proxy
