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

// What the listener does with one request.
struct CallbackOutcome {
  // Empty: not the callback (a site icon, say): answer 204 and keep waiting.
  QByteArray response;
  // Set when response is set: the authorization code or the reason the attempt failed.
  std::optional<Result<QString>> code;
};
CallbackOutcome handleCallback(const QHash<QString, QString>& parameters, const QString& expectedState);

// The token endpoint's reply: the id_token, or the text the attempt fails with.
// `statusLine` is the status code and reason, as in "400 Bad Request".
Result<QString> idTokenFromReply(int status, const QString& statusLine, const QByteArray& body);

}  // namespace korvel::auth
