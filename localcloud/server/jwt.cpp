/*
 * Builds and checks three-part signed tokens of the form header.claims.signature, each part in
 * unpadded base64url. Signing serializes both JSON objects compactly and appends an HMAC-SHA256
 * over the joined text. Verification first runs the signature-free decode, then checks the
 * algorithm and recomputes the MAC over the received text. Nothing is shared between calls, and
 * bad tokens come back as failures.
 */
#include "jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace localcloud::jwt {

using korvel::fail;

QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> fromBase64Url(const QByteArray& text) {
  // Without the abort flag Qt skips invalid characters, so several different texts would decode to
  // the same bytes.
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                          QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

namespace {

QByteArray mac(const QByteArray& data, const QByteArray& key) {
  return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// ORs all byte differences together instead of stopping at the first, so the time taken doesn't
// reveal how many leading bytes matched.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<QJsonObject> jsonPart(const QByteArray& part) {
  const auto bytes = fromBase64Url(part);
  if (!bytes) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

}  // namespace

QByteArray signHs256(const QJsonObject& claims, const QByteArray& key, const QJsonObject& extraHeader) {
  // The fixed fields go in after the copy, so an "alg" or "typ" in extraHeader is overwritten.
  QJsonObject header = extraHeader;
  header.insert("alg", "HS256");
  header.insert("typ", "JWT");
  const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                  base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
  return signingInput + '.' + base64Url(mac(signingInput, key));
}

korvel::Result<Token> decode(const QByteArray& token) {
  const QList<QByteArray> parts = token.split('.');
  if (parts.size() != 3) return fail(QStringLiteral("Malformed token"));
  const auto header = jsonPart(parts[0]);
  const auto claims = jsonPart(parts[1]);
  if (!header || !claims) return fail(QStringLiteral("Malformed token"));
  return Token{*header, *claims};
}

korvel::Result<Token> verifyHs256(const QByteArray& token, const QByteArray& key) {
  auto decoded = decode(token);
  if (!decoded) return decoded;
  if (decoded->header.value("alg").toString() != QLatin1String("HS256"))
    return fail(QStringLiteral("Unsupported token algorithm"));
  // The MAC covers everything before the last dot exactly as received; re-serializing the parsed
  // JSON could change key order or spacing and break the match.
  const qsizetype lastDot = token.lastIndexOf('.');
  const auto signature = fromBase64Url(token.mid(lastDot + 1));
  if (!signature || !constantTimeEqual(*signature, mac(token.left(lastDot), key)))
    return fail(QStringLiteral("Invalid token signature"));
  return decoded;
}

}  // namespace localcloud::jwt
