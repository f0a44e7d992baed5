#pragma once
// Signs and checks the identity tokens of the local services: Firebase-style ID tokens
// (every endpoint's bearer token) and the Google ID tokens of the OAuth stand-in.
// Immutable after construction, so any thread may call it.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>

#include "base/result.h"

namespace localcloud {

struct HttpRequest;

struct Identity {
  QString uid;
  QString email;
  QString name;
  QString picture;
  QString googleSub;  // the Google account id behind the uid
  qint64 authTime = 0;
  qint64 issuedAt = 0;
  qint64 expiresAt = 0;
};

class TokenVerifier {
 public:
  static constexpr qint64 kIdTokenLifetimeSeconds = 3600;

  TokenVerifier(QByteArray secret, QString projectId);
  // Reads the per-installation secret from the data folder, creating it (owner-only) on first use.
  static korvel::Result<std::shared_ptr<TokenVerifier>> open(const QString& dataDir, const QString& projectId);
  static qint64 nowSeconds();

  const QString& projectId() const { return projectId_; }
  QString issuer() const;

  QByteArray issueIdToken(const Identity& identity, qint64 now = nowSeconds()) const;
  // Signature, issuer, audience, subject and expiry; the message says which failed.
  korvel::Result<Identity> verifyIdToken(const QByteArray& token, qint64 now = nowSeconds()) const;
  // The bearer token of a request, verified.
  korvel::Result<Identity> verifyRequest(const HttpRequest& request, qint64 now = nowSeconds()) const;

  QByteArray issueGoogleIdToken(const QJsonObject& claims) const;
  korvel::Result<QJsonObject> verifyGoogleIdToken(const QByteArray& token, qint64 now = nowSeconds()) const;

  // Opaque random text (URL-safe Base64) for codes, refresh tokens and lease tokens.
  static QByteArray randomToken(int bytes = 32);

 private:
  QByteArray firebaseKey_;
  QByteArray googleKey_;
  QString projectId_;
};

}  // namespace localcloud
