#pragma once
// What one message of a live client asks for, decoded without the socket: the rules of the
// subset of the Gemini Live protocol the sessions speak (setup first, then audio chunks of
// 16-bit PCM at 16 kHz in Base64 and the end of the stream). Beyond that protocol, a chunk may
// name its stream ("microphone" or "system"): each stream is recognised on its own.
#include <QByteArray>
#include <QString>
#include <QWebSocketProtocol>
#include <optional>

namespace localcloud::live {

struct ClientMessage {
  struct Close {
    QWebSocketProtocol::CloseCode code;
    QString reason;
  };
  std::optional<Close> close;       // outside the protocol: the socket closes with this
  bool setup = false;               // a valid (first) setup
  std::optional<QByteArray> audio;  // whole 16-bit samples at 16 kHz
  QString stream;                   // the audio's stream; empty for the one mixed stream
  bool audioStreamEnd = false;
};

inline constexpr const char* kMicrophoneStream = "microphone";
inline constexpr const char* kSystemStream = "system";

// `setupDone`: a setup was accepted earlier on this connection.
ClientMessage decodeClientMessage(const QString& message, bool setupDone);

}  // namespace localcloud::live
