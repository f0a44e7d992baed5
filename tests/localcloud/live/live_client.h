/*
 * Drives one transcription session over a WebSocket and keeps each text message it receives, so a
 * test can look back over the whole exchange. Construction starts connecting; the calls then go
 * waitOpen, setUp, sendAudio, while fragments and turnComplete only read the stored messages. The
 * stored state changes in signal handlers, so it moves on only while the event loop runs.
 */
#pragma once
// A WebSocket client of the live transcription endpoint that records what the server says.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <optional>
#include <vector>

#include "support/event_loop.h"

namespace localcloud::test {

class LiveClient {
 public:
  explicit LiveClient(const QUrl& url) {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      // Text that isn't a JSON object is stored as an empty one, so it still counts as a message.
      messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] {
      closed = true;
      closeCode = socket_.closeCode();
      closeReason = socket_.closeReason();
    });
    socket_.open(url);
  }
  static QUrl withToken(const QString& liveUrl, const QByteArray& token) {
    QUrl url(liveUrl);
    QUrlQuery query;
    // Encoded beforehand because QUrlQuery leaves a plus sign as it is, and a server may read that
    // as a space; it goes out as %2B.
    query.addQueryItem("access_token", QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(token))));
    url.setQuery(query);
    return url;
  }

  bool waitOpen() {
    // A close ends the wait early, so a refused connection fails at once and not at the timeout.
    return korvel::test::waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState || closed; }) &&
           !closed;
  }
  void send(const QJsonObject& message) {
    socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
  }
  void sendRaw(const QString& text) { socket_.sendTextMessage(text); }
  // Judges the very first message received, so it has to run before anything else makes the server
  // speak. The second emptiness check guards front() when the connection closed without a word.
  bool setUp() {
    send(QJsonObject{{"setup", QJsonObject{{"model", "gemini-live-local"},
                                           {"generationConfig", QJsonObject{{"responseModalities", QJsonArray{"TEXT"}}}},
                                           {"inputAudioTranscription", QJsonObject{{"languageCodes", QJsonArray{}}, {"mode", "SMART"}}}}}});
    return korvel::test::waitUntil([this] { return !messages.empty() || closed; }) && !messages.empty() &&
           messages.front().contains("setupComplete");
  }
  // `stream`: the named stream the chunk belongs to; none for the mixed stream.
  void sendAudio(const QByteArray& pcm, const QString& stream = {}) {
    // The bytes are sent as they are under a fixed 16000 Hz label, so the caller must supply audio
    // at that rate.
    QJsonObject input{{"audio", QJsonObject{{"data", QString::fromLatin1(pcm.toBase64())}, {"mimeType", "audio/pcm;rate=16000"}}}};
    if (!stream.isEmpty()) input.insert("stream", stream);
    send(QJsonObject{{"realtimeInput", input}});
  }
  // Fragments of inputTranscription received so far: all of them, or those naming `stream`
  // ("" for those that name none).
  QStringList fragments(const std::optional<QString>& stream = std::nullopt) const {
    QStringList texts;
    for (const auto& message : messages) {
      // Missing keys give empty objects all the way down, so messages of other kinds drop out at
      // the isString test.
      const QJsonObject transcription = message.value("serverContent").toObject().value("inputTranscription").toObject();
      const QJsonValue text = transcription.value("text");
      if (text.isString() && (!stream || transcription.value("stream").toString() == *stream)) texts << text.toString();
    }
    return texts;
  }
  bool turnComplete() const {
    // Looks at the newest message only, so it turns false again once another one follows.
    return !messages.empty() && messages.back().value("serverContent").toObject().value("turnComplete").toBool();
  }
  QWebSocket& socket() { return socket_; }

  std::vector<QJsonObject> messages;
  bool closed = false;
  // Also normal before any close, so it means something only when closed is true.
  QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
  QString closeReason;

 private:
  // Declared last and so destroyed first: a disconnect signalled during its destruction still
  // finds the fields above alive.
  QWebSocket socket_;
};

}  // namespace localcloud::test
