/*
 * Judges one JSON message of a live client and returns either what it asks for or the close code
 * and reason. It keeps no state: the caller passes in whether setup was accepted and must remember
 * a result with setup set. The checks run from the JSON shape through the setup order to the
 * audio, and the first broken rule decides the close.
 */
#include "client_message.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "speech_decoder.h"

namespace localcloud::live {

namespace {
ClientMessage closing(QWebSocketProtocol::CloseCode code, const QString& reason) {
  ClientMessage out;
  out.close = ClientMessage::Close{code, reason};
  return out;
}
}  // namespace

ClientMessage decodeClientMessage(const QString& message, bool setupDone) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return closing(QWebSocketProtocol::CloseCodeWrongDatatype, "Each message must be a JSON object.");
  const QJsonObject object = document.object();
  if (object.contains("setup")) {
    if (setupDone) return closing(QWebSocketProtocol::CloseCodePolicyViolated, "setup may be sent only once.");
    if (!object.value("setup").toObject().value("model").isString())
      return closing(QWebSocketProtocol::CloseCodePolicyViolated, "setup.model must be a string.");
    ClientMessage out;
    out.setup = true;
    return out;
  }
  if (!setupDone) return closing(QWebSocketProtocol::CloseCodePolicyViolated, "The first message must be setup.");
  // Other client messages (clientContent, toolResponse) have no meaning for transcription.
  ClientMessage out;
  // The empty result neither closes the connection nor asks for anything, so the message is
  // ignored.
  if (!object.contains("realtimeInput")) return out;
  const QJsonObject input = object.value("realtimeInput").toObject();
  if (input.contains("audio")) {
    const QJsonObject audio = input.value("audio").toObject();
    const QString mimeType = audio.value("mimeType").toString();
    // A type without a rate is taken as 16 kHz: "audio/pcm" passes, "audio/pcm;rate=24000" does
    // not.
    const bool pcm16k = mimeType.startsWith("audio/pcm") &&
                        (!mimeType.contains("rate=") || mimeType.contains(QStringLiteral("rate=%1").arg(SpeechDecoder::kSampleRate)));
    if (!pcm16k) {
      return closing(QWebSocketProtocol::CloseCodeWrongDatatype,
                     "Only audio/pcm;rate=16000 is supported, not \"" + mimeType + "\".");
    }
    // Without the abort option Qt skips invalid characters, and the bytes after them could land in
    // the wrong samples. Missing data decodes to an empty chunk, which is accepted.
    auto decoded = QByteArray::fromBase64Encoding(audio.value("data").toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() % 2 != 0)
      return closing(QWebSocketProtocol::CloseCodeWrongDatatype, "audio.data must be Base64 of whole 16-bit samples.");
    out.audio = std::move(decoded.decoded);
    if (input.contains("stream")) {
      const QString stream = input.value("stream").toString();
      if (stream != kMicrophoneStream && stream != kSystemStream)
        return closing(QWebSocketProtocol::CloseCodePolicyViolated, R"(realtimeInput.stream must be "microphone" or "system".)");
      out.stream = stream;
    }
  }
  // Read apart from the audio, so one message can carry the last chunk and the end; a missing or
  // non-boolean value counts as false.
  out.audioStreamEnd = input.value("audioStreamEnd").toBool();
  return out;
}

}  // namespace localcloud::live
