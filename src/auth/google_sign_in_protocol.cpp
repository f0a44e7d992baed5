/*
 * Builds and parses the text exchanged during a desktop Google sign-in and keeps no state between
 * calls. newAttempt makes the random values; the challenge and state go out through
 * authorizationUrl, while the verifier is held back until tokenRequestBody sends it. A request
 * line from the browser passes through callbackParameters to handleCallback, which checks the
 * state before it yields a code and a page. That code goes into the token request, and
 * idTokenFromReply reads the answer. Both requests must carry the same redirect URI, because an
 * OAuth server compares them.
 */
#include "auth/google_sign_in_protocol.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <cstring>

namespace korvel::auth {

QString base64UrlNoPadding(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomUrlSafe(int byteCount) {
  // QRandomGenerator::system() reads the operating system's CSPRNG (getrandom / /dev/urandom).
  QByteArray bytes(byteCount, Qt::Uninitialized);
  // The generator fills whole 32-bit words, so the count rounds up: 5 bytes need (5 + 3) / 4 = 2
  // words, and the copy below drops the 3 spare bytes.
  QList<quint32> words((byteCount + 3) / 4);
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  std::memcpy(bytes.data(), words.constData(), static_cast<size_t>(byteCount));
  return base64UrlNoPadding(bytes);
}

QString codeChallenge(const QString& verifier) {
  return base64UrlNoPadding(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

PkceAttempt newAttempt() {
  PkceAttempt attempt;
  attempt.verifier = randomUrlSafe(64);
  // Has to follow the verifier, since it is that text's hash; the token endpoint repeats the hash
  // on the verifier it receives and compares.
  attempt.challenge = codeChallenge(attempt.verifier);
  attempt.state = randomUrlSafe(16);
  return attempt;
}

QString percentEncode(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  QString out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and index
    // kHex out of range.
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += QLatin1Char(c);
    } else {
      // Works per UTF-8 byte, so "é" (C3 A9) becomes "%C3%A9".
      out += QLatin1Char('%');
      out += QLatin1Char(kHex[b >> 4]);
      out += QLatin1Char(kHex[b & 0xF]);
    }
  }
  return out;
}

QString redirectUriFor(quint16 port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

QString authorizationUrl(const AuthorizationRequest& r) {
  // All values go into one arg() call, which substitutes in a single pass. Chained calls would
  // take the "%3A" and "%2F" of an encoded redirect URI for placeholders. The endpoint is inserted
  // unencoded and must not have a query of its own, as "?" is added here.
  return QStringLiteral(
             "%1?client_id=%2&redirect_uri=%3&response_type=code&scope=%4&state=%5&code_challenge=%6"
             "&code_challenge_method=S256&prompt=select_account&access_type=online")
      .arg(r.endpoint, percentEncode(r.clientId), percentEncode(r.redirectUri), percentEncode(kScope),
           percentEncode(r.state), percentEncode(r.challenge));
}

QByteArray tokenRequestBody(const TokenRequest& r) {
  const std::pair<const char*, QString> fields[] = {
      {"code", r.code},
      {"client_id", r.clientId},
      {"client_secret", r.clientSecret},
      {"redirect_uri", r.redirectUri},
      {"grant_type", QStringLiteral("authorization_code")},
      {"code_verifier", r.verifier},
  };
  QByteArray body;
  for (const auto& [name, value] : fields) {
    if (!body.isEmpty()) body += '&';
    body += name;
    body += '=';
    // Encoded text is pure ASCII, so toLatin1 loses nothing. A space is sent as "%20", not "+".
    body += percentEncode(value).toLatin1();
  }
  return body;
}

std::optional<QHash<QString, QString>> callbackParameters(const QByteArray& requestLine) {
  // simplified() trims the line ending and collapses runs of spaces, so "GET /?code=a HTTP/1.1"
  // always has its target at index 1.
  const QList<QByteArray> words = requestLine.simplified().split(' ');
  if (words.size() < 2 || words[1].isEmpty()) return std::nullopt;
  const QByteArray& target = words[1];
  QHash<QString, QString> parameters;
  const qsizetype question = target.indexOf('?');
  // A target without a query is still valid and gives an empty map, which handleCallback treats as
  // not the callback.
  if (question < 0) return parameters;
  for (const QByteArray& pair : target.mid(question + 1).split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value.
    // "a=b=c" gives "a" and "b=c"; a bare "a" gets an empty value.
    const QByteArray name = eq < 0 ? pair : pair.left(eq);
    const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
    const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
    if (!parameters.contains(key)) parameters.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
  }
  return parameters;
}

QString htmlEscape(const QString& text) {
  QString out = text;
  // The ampersand has to go first; replaced last, it would turn "&lt;" into "&amp;lt;". Quotes are
  // left alone, so the result suits element text, not attribute values.
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return out;
}

QByteArray successPage() {
  return QByteArrayLiteral(
      "<html><body><h2>Signed in to Korvel</h2><p>You can close this tab and return to the app.</p></body></html>");
}

QByteArray failurePage(const QString& error) {
  return QStringLiteral("<html><body><h2>Sign-in failed</h2><p>%1</p><p>You can close this tab.</p></body></html>")
      .arg(htmlEscape(error))
      .toUtf8();
}

QByteArray pageResponse(const QByteArray& body) {
  // Content-Length counts bytes, so the body must already be UTF-8 encoded, as failurePage returns
  // it.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray noContentResponse() { return QByteArrayLiteral("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"); }

QByteArray redirectResponse(const QString& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8() +
         "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

QByteArray notThisSignInResponse() {
  const QByteArray body = QByteArrayLiteral(
      "<html><body><h2>Not this sign-in</h2><p>This address does not belong to the sign-in Korvel is waiting "
      "for.</p></body></html>");
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray startPath(const QString& token) { return "/start/" + token.toLatin1(); }

QByteArray requestPath(const QByteArray& requestLine) {
  // value(1) gives an empty array when there is no second word. "/start/abc?x=1" yields
  // "/start/abc", the form startPath builds.
  const QByteArray target = requestLine.simplified().split(' ').value(1);
  const qsizetype question = target.indexOf('?');
  return question < 0 ? target : target.left(question);
}

CallbackOutcome handleCallback(const QHash<QString, QString>& parameters, const QString& expectedState) {
  const auto error = parameters.constFind(QStringLiteral("error"));
  const auto code = parameters.constFind(QStringLiteral("code"));
  const bool hasError = error != parameters.cend();
  // With neither an error nor a code, all three fields stay empty.
  if (!hasError && code == parameters.cend()) return {};

  CallbackOutcome outcome;
  // Only a callback carrying this attempt's state counts, an error report included: anyone on
  // the machine can reach the port, only the user's browser has the state.
  const auto state = parameters.constFind(QStringLiteral("state"));
  if (state == parameters.cend() || *state != expectedState) {
    outcome.response = notThisSignInResponse();
    // An empty "state=" counts as a mismatch, not as missing, because the key is present.
    outcome.ignored = state == parameters.cend() ? kMissingState : kStateMismatch;
    return outcome;
  }
  // An error wins when both an error and a code arrive. The page shows it escaped, while the
  // result below keeps the raw text.
  outcome.response = pageResponse(hasError ? failurePage(*error) : successPage());
  if (hasError) {
    outcome.code = Result<QString>(fail(QStringLiteral("Google sign-in failed: %1").arg(*error)));
  } else {
    outcome.code = Result<QString>(*code);
  }
  return outcome;
}

Result<QString> idTokenFromReply(int status, const QString& statusLine, const QByteArray& body) {
  if (status < 200 || status > 299) {
    return fail(QStringLiteral("Token exchange failed (%1): %2").arg(statusLine, QString::fromUtf8(body)));
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) return fail(parseError.errorString());
  // A JSON array parses without error, but object() is then empty, so it ends in kNoIdToken just
  // like an absent or non-string id_token.
  const QJsonValue idToken = document.object().value(QStringLiteral("id_token"));
  if (!idToken.isString()) return fail(kNoIdToken);
  return idToken.toString();
}

}  // namespace korvel::auth
