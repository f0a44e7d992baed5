#pragma once
// The wire pieces of the desktop Google sign-in (OAuth 2.0 authorization code with PKCE and a
// loopback redirect): values, URLs, the listener's replies and the checks of a callback.
// No I/O here, so every rule is tested directly.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

#include "base/result.h"

namespace korvel::auth {

inline const QString kNotConfigured = QStringLiteral("not_configured");
inline const QString kSignInTimedOut = QStringLiteral("Sign-in timed out — please try again");
inline const QString kMissingState = QStringLiteral("Missing state in OAuth callback");
inline const QString kStateMismatch = QStringLiteral("OAuth state mismatch — possible CSRF, please try again");
inline const QString kMissingCode = QStringLiteral("Missing authorization code in OAuth callback");
inline const QString kNoIdToken = QStringLiteral("No id_token in Google's token response");
inline const QString kScope = QStringLiteral("openid email profile");

// Base64 with the URL-safe alphabet and no padding.
QString base64UrlNoPadding(const QByteArray& bytes);

// `byteCount` bytes from the system's cryptographically secure generator, Base64 URL-safe
// without padding (64 bytes → 86 characters, 16 → 22).
QString randomUrlSafe(int byteCount);

// S256: SHA-256 of the verifier's ASCII text, Base64 URL-safe without padding (43 characters).
QString codeChallenge(const QString& verifier);

struct PkceAttempt {
  QString verifier;
  QString challenge;
  QString state;
};
PkceAttempt newAttempt();

// Every byte of the UTF-8 text except ASCII letters, digits, "-", ".", "_" and "~" becomes
// "%" and two uppercase hexadecimal digits.
QString percentEncode(const QString& text);

QString redirectUriFor(quint16 port);

struct AuthorizationRequest {
  QString endpoint;
  QString clientId;
  QString redirectUri;
  QString state;
  QString challenge;
};
QString authorizationUrl(const AuthorizationRequest& request);

struct TokenRequest {
  QString code;
  QString clientId;
  QString clientSecret;
  QString redirectUri;
  QString verifier;
};
// The form body (application/x-www-form-urlencoded), fields in the order the endpoint expects.
QByteArray tokenRequestBody(const TokenRequest& request);

// The query of a request line's target, split at "&" and at each pair's first "=", both sides
// percent-decoded. The first occurrence of a name wins. nullopt when the line has no target.
std::optional<QHash<QString, QString>> callbackParameters(const QByteArray& requestLine);

QString htmlEscape(const QString& text);
QByteArray successPage();
QByteArray failurePage(const QString& error);
// "HTTP/1.1 200 OK" with the page as a UTF-8 HTML body.
QByteArray pageResponse(const QByteArray& body);
QByteArray noContentResponse();
// "302 Found" to location, not to be cached: how the browser gets from the listener's one-time
// start address to the authorization page.
QByteArray redirectResponse(const QString& location);
// "400 Bad Request" with a page saying the address is not the one this sign-in waits for.
QByteArray notThisSignInResponse();

// The path of the one-time start address for a random token ("/start/TOKEN").
QByteArray startPath(const QString& token);
// The target (second word) of a request line without its query, or empty.
QByteArray requestPath(const QByteArray& requestLine);

// What the listener does with one request.
struct CallbackOutcome {
  // Empty: not the callback (a site icon, say): answer 204 and keep waiting.
  QByteArray response;
  // Set: the authorization code or the reason the attempt failed; the attempt ends.
  std::optional<Result<QString>> code;
  // Set when a callback was not taken (no state or another one): it is logged, answered 400,
  // and the attempt keeps waiting, so nobody but the browser holding the state can end it.
  std::optional<QString> ignored;
};
CallbackOutcome handleCallback(const QHash<QString, QString>& parameters, const QString& expectedState);

// The token endpoint's reply: the id_token, or the text the attempt fails with.
// `statusLine` is the status code and reason, as in "400 Bad Request".
Result<QString> idTokenFromReply(int status, const QString& statusLine, const QByteArray& body);

}  // namespace korvel::auth
