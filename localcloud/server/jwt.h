#pragma once
// Compact JWS with HS256, the only algorithm the local services issue or accept.
#include <QByteArray>
#include <QJsonObject>
#include <optional>

#include "base/result.h"

namespace localcloud::jwt {

QByteArray base64Url(const QByteArray& bytes);
std::optional<QByteArray> fromBase64Url(const QByteArray& text);

struct Token {
  QJsonObject header;
  QJsonObject claims;
};

QByteArray signHs256(const QJsonObject& claims, const QByteArray& key, const QJsonObject& extraHeader = {});
// Checks the form, "alg" == HS256 and the signature; claims are the caller's to check.
korvel::Result<Token> verifyHs256(const QByteArray& token, const QByteArray& key);
// Reads header and claims without checking the signature.
korvel::Result<Token> decode(const QByteArray& token);

}  // namespace localcloud::jwt
