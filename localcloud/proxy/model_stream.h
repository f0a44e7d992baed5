#pragma once
// One streamed POST to a model server: sends a JSON body, hands each server-sent event's data
// to a handler as it arrives, and turns transport failures and error statuses into messages.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvel {
class AbortHandle;
}

namespace localcloud::proxy {

using korvel::AbortHandle;

// Returns an error text to end the call with it, or nothing to go on.
using ModelEventHandler = std::function<std::optional<QString>(const QByteArray& data)>;

QCoro::Task<std::optional<QString>> streamFromModelServer(QNetworkAccessManager* network, QNetworkRequest request,
                                                          QByteArray body, ModelEventHandler onEvent,
                                                          std::shared_ptr<AbortHandle> abort, int timeoutMs);

// "Model request failed (429 Too Many Requests): <the server's message>". Keeping the status in
// the text lets the app recognise rate limits by "429".
QString modelErrorMessage(int status, const QString& reason, const QByteArray& body);

// The message inside an error object as OpenAI-style and Google servers write it:
// {"error": {"message": ...}}, {"error": "..."} or {"message": ...}; empty when none.
QString errorTextOf(const QByteArray& json);

}  // namespace localcloud::proxy
