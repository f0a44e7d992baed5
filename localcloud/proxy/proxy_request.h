#pragma once
// The body the desktop app posts to the AI proxy, read once at the door into typed values.
// Streaming operations carry content objects ({parts, role}); the JSON operations carry bare
// part objects, which become a single user turn here so adapters see one shape.
#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace localcloud::proxy {

using korvel::fail;
using korvel::Result;

enum class ProxyOp { Chat, Image, Research, Summary, Suggestions };

std::optional<ProxyOp> proxyOpFromName(const QString& name);
QString proxyOpName(ProxyOp op);

// Chat, image and research answer with a `data:` event stream; summary and suggestions with {text}.
bool isStreamingOp(ProxyOp op);

struct ProxyPart {
  QString text;             // a text part
  QByteArray imageBase64;   // an inlineData part: standard Base64, as received
  QString imageMimeType;
  bool isImage() const { return !imageMimeType.isEmpty(); }
};

struct ProxyTurn {
  QString role;  // "user" or "model"
  std::vector<ProxyPart> parts;
  QString joinedText() const;  // the text parts joined by blank lines
};

struct ProxyRequest {
  ProxyOp op = ProxyOp::Chat;
  std::vector<ProxyTurn> turns;
  QString systemInstruction;  // empty when absent
  std::optional<QString> sessionId;

  // Text of the last user turn: where the question, transcript or task lives.
  QString lastUserText() const;
  int imageCount() const;
};

// A clear message for anything that does not follow the request body format.
Result<ProxyRequest> parseProxyRequest(const QByteArray& body);

}  // namespace localcloud::proxy
