/*
 * Checks the posted JSON and turns it into a ProxyRequest, stopping at the first mistake.
 * parseProxyRequest() settles the op first, because isStreamingOp() decides whether parts holds
 * whole turns or bare parts. The readers it calls pass a path such as parts[0].parts[2] along in
 * `where`, so a message names the exact spot that failed.
 */
#include "proxy_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace localcloud::proxy {
namespace {

struct OpName {
  ProxyOp op;
  const char* name;
};
// Both lookups use this table, so a name and its op cannot drift apart. An op left out is refused
// by the parser and has an empty name.
constexpr OpName kOps[] = {{ProxyOp::Chat, "chat"},
                           {ProxyOp::Image, "image"},
                           {ProxyOp::Research, "research"},
                           {ProxyOp::Summary, "summary"},
                           {ProxyOp::Suggestions, "suggestions"}};

Result<ProxyPart> readPart(const QJsonValue& value, const QString& where) {
  if (!value.isObject()) return fail(where + " must be an object.");
  const QJsonObject object = value.toObject();
  // Text is looked for first: a part with both members is a text part and its inlineData is
  // ignored.
  if (object.contains("text")) {
    if (!object.value("text").isString()) return fail(where + ".text must be a string.");
    return ProxyPart{object.value("text").toString(), {}, {}};
  }
  if (object.contains("inlineData")) {
    const QJsonObject inlineData = object.value("inlineData").toObject();
    const QJsonValue data = inlineData.value("data");
    const QJsonValue mimeType = inlineData.value("mimeType");
    // An empty type is refused because isImage() tells an image by its type alone.
    if (!data.isString() || !mimeType.isString() || mimeType.toString().isEmpty()) {
      return fail(where + ".inlineData needs string members data and mimeType.");
    }
    const QByteArray base64 = data.toString().toLatin1();
    // Decoded only as a check; the Base64 text itself is kept, since a data URL needs it in that
    // form.
    if (!QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors)) {
      return fail(where + ".inlineData.data is not valid Base64.");
    }
    return ProxyPart{{}, base64, mimeType.toString()};
  }
  return fail(where + " needs a text or an inlineData member.");
}

Result<std::vector<ProxyPart>> readParts(const QJsonValue& value, const QString& where) {
  if (!value.isArray()) return fail(where + " must be an array.");
  std::vector<ProxyPart> parts;
  const QJsonArray array = value.toArray();
  for (qsizetype i = 0; i < array.size(); ++i) {
    auto part = readPart(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i));
    if (!part) return fail(part.error());
    parts.push_back(std::move(*part));
  }
  return parts;
}

Result<ProxyTurn> readContent(const QJsonValue& value, const QString& where) {
  if (!value.isObject()) return fail(where + " must be a content object.");
  const QJsonObject object = value.toObject();
  const QString role = object.value("role").toString();
  // A missing or non-string role reads as empty and is refused here.
  if (role != "user" && role != "model") return fail(where + ".role must be \"user\" or \"model\".");
  auto parts = readParts(object.value("parts"), where + ".parts");
  if (!parts) return fail(parts.error());
  return ProxyTurn{role, std::move(*parts)};
}

}  // namespace

// The match is exact, so "Chat" finds nothing.
std::optional<ProxyOp> proxyOpFromName(const QString& name) {
  for (const auto& entry : kOps) {
    if (name == QLatin1String(entry.name)) return entry.op;
  }
  return std::nullopt;
}

QString proxyOpName(ProxyOp op) {
  for (const auto& entry : kOps) {
    if (entry.op == op) return QString::fromLatin1(entry.name);
  }
  return {};
}

bool isStreamingOp(ProxyOp op) { return op == ProxyOp::Chat || op == ProxyOp::Image || op == ProxyOp::Research; }

// Images are left out before joining, so "a", an image and "b" give "a", a blank line and "b".
QString ProxyTurn::joinedText() const {
  QStringList texts;
  for (const auto& part : parts) {
    if (!part.isImage()) texts << part.text;
  }
  return texts.join("\n\n");
}

QString ProxyRequest::lastUserText() const {
  // Searched from the end, so model turns after the last user turn are skipped; with no user turn
  // the result is empty.
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    if (it->role == "user") return it->joinedText();
  }
  return {};
}

int ProxyRequest::imageCount() const {
  int count = 0;
  for (const auto& turn : turns) {
    for (const auto& part : turn.parts) count += part.isImage() ? 1 : 0;
  }
  return count;
}

Result<ProxyRequest> parseProxyRequest(const QByteArray& body) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    return fail("The request body must be a JSON object.");
  }
  const QJsonObject object = document.object();
  const QJsonValue opValue = object.value("op");
  const auto op = opValue.isString() ? proxyOpFromName(opValue.toString()) : std::nullopt;
  if (!op) return fail("Unknown or missing op; expected chat, image, research, summary or suggestions.");

  ProxyRequest request;
  request.op = *op;
  // An empty array passes in both branches: here it leaves no turns, in the other one user turn
  // without parts.
  if (isStreamingOp(*op)) {
    if (!object.value("parts").isArray()) return fail("parts must be an array.");
    const QJsonArray contents = object.value("parts").toArray();
    for (qsizetype i = 0; i < contents.size(); ++i) {
      auto turn = readContent(contents.at(i), QStringLiteral("parts[%1]").arg(i));
      if (!turn) return fail(turn.error());
      request.turns.push_back(std::move(*turn));
    }
  } else {
    auto parts = readParts(object.value("parts"), "parts");
    if (!parts) return fail(parts.error());
    request.turns.push_back(ProxyTurn{"user", std::move(*parts)});
  }

  // Absent is fine, but an explicit null counts as present and is refused.
  for (const char* key : {"systemInstruction", "sessionId"}) {
    if (object.contains(key) && !object.value(key).isString()) return fail(QString(key) + " must be a string.");
  }
  request.systemInstruction = object.value("systemInstruction").toString();
  // Left unset when absent, so a missing session differs from an empty one.
  if (object.contains("sessionId")) request.sessionId = object.value("sessionId").toString();
  return request;
}

}  // namespace localcloud::proxy
