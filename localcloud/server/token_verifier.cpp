/*
 * Issues and checks two kinds of HS256 token with keys derived from one secret on disk. open()
 * loads or creates that secret and builds the verifier, which keeps only the derived keys.
 * Identities go into claims in issueIdToken() and come back out in verifyIdToken(), so the claim
 * names in the two must stay in step.
 */
#include "token_verifier.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

#include "http_server.h"
#include "jwt.h"

namespace localcloud {

using korvel::fail;

namespace {
constexpr auto kSecretFile = "localcloud-secret.key";
constexpr auto kGoogleIssuer = "https://accounts.google.com";

// HMAC-SHA256 with the secret as key and the purpose as message. Different purposes give unrelated
// keys, so a Google ID token fails the signature check where a Firebase one is expected, and the
// reverse. Changing a purpose string invalidates all tokens signed under it.
QByteArray derive(const QByteArray& secret, const QByteArray& purpose) {
  return QMessageAuthenticationCode::hash(purpose, secret, QCryptographicHash::Sha256);
}
}  // namespace

TokenVerifier::TokenVerifier(QByteArray secret, QString projectId)
    : firebaseKey_(derive(secret, "firebase-id-token")), googleKey_(derive(secret, "google-id-token")),
      projectId_(std::move(projectId)) {}

// Fills whole 32-bit words first, then the bytes left over: for 10 bytes, two words cover 0 to 7
// and the loop fills 8 and 9; for 32 the loop does not run.
QByteArray TokenVerifier::randomToken(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                       reinterpret_cast<quint32*>(raw.data()) + bytes / 4);
  for (int i = bytes / 4 * 4; i < bytes; ++i) raw[i] = static_cast<char>(QRandomGenerator::system()->generate());
  return jwt::base64Url(raw);
}

korvel::Result<std::shared_ptr<TokenVerifier>> TokenVerifier::open(const QString& dataDir, const QString& projectId) {
  if (!QDir().mkpath(dataDir)) return fail(QStringLiteral("Cannot create the data folder %1").arg(dataDir));
  const QString path = QDir(dataDir).filePath(QLatin1String(kSecretFile));
  QFile existing(path);
  QByteArray secret;
  if (existing.open(QIODevice::ReadOnly)) {
    secret = QByteArray::fromHex(existing.readAll().trimmed());
    // 32 bytes are 64 hex digits. A shorter secret is an error and is not silently replaced,
    // because a new one would invalidate every token issued so far.
    if (secret.size() < 32) return fail(QStringLiteral("The secret file %1 is damaged; delete it to make a new one").arg(path));
  } else {
    // Decodes the random text back to its 32 raw bytes; the file stores them as hex.
    secret = QByteArray::fromBase64(randomToken(32), QByteArray::Base64UrlEncoding);
    // QSaveFile puts the file in place only at commit(), so an interrupted write cannot leave a
    // cut-off secret that the length check would refuse at the next start.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(secret.toHex() + '\n');
    if (!file.commit()) return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
  }
  return std::make_shared<TokenVerifier>(secret, projectId);
}

qint64 TokenVerifier::nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

QString TokenVerifier::issuer() const { return QStringLiteral("https://securetoken.google.com/") + projectId_; }

// An authTime of 0 means the sign-in happens now; otherwise the earlier time is kept, so a renewed
// token still tells when the user signed in. With now at 1000, exp is 4600.
QByteArray TokenVerifier::issueIdToken(const Identity& identity, qint64 now) const {
  QJsonObject identities{{"email", QJsonArray{identity.email}}};
  if (!identity.googleSub.isEmpty()) identities.insert("google.com", QJsonArray{identity.googleSub});
  const QJsonObject claims{
      {"iss", issuer()},
      {"aud", projectId_},
      {"auth_time", identity.authTime ? identity.authTime : now},
      {"user_id", identity.uid},
      {"sub", identity.uid},
      {"iat", now},
      {"exp", now + kIdTokenLifetimeSeconds},
      {"email", identity.email},
      {"email_verified", true},
      {"name", identity.name},
      {"picture", identity.picture},
      {"firebase", QJsonObject{{"identities", identities}, {"sign_in_provider", "google.com"}}},
  };
  return jwt::signHs256(claims, firebaseKey_);
}

// No claim is read until the signature holds. Issuer and audience both contain the project id, so
// a token made for another project fails even when the secret is the same.
korvel::Result<Identity> TokenVerifier::verifyIdToken(const QByteArray& token, qint64 now) const {
  if (token.isEmpty()) return fail(QStringLiteral("Missing ID token"));
  auto verified = jwt::verifyHs256(token, firebaseKey_);
  if (!verified) return fail(verified.error());
  const QJsonObject& c = verified->claims;
  if (c.value("iss").toString() != issuer()) return fail(QStringLiteral("Token issuer mismatch"));
  if (c.value("aud").toString() != projectId_) return fail(QStringLiteral("Token audience mismatch"));
  Identity identity;
  identity.uid = c.value("sub").toString();
  identity.email = c.value("email").toString();
  identity.name = c.value("name").toString();
  identity.picture = c.value("picture").toString();
  identity.authTime = c.value("auth_time").toInteger();
  identity.issuedAt = c.value("iat").toInteger();
  identity.expiresAt = c.value("exp").toInteger();
  const QJsonArray google = c.value("firebase").toObject().value("identities").toObject().value("google.com").toArray();
  if (!google.isEmpty()) identity.googleSub = google.first().toString();
  if (identity.uid.isEmpty()) return fail(QStringLiteral("Token has no subject"));
  // The expiry second itself is already too late: exp 4600 passes at 4599 and fails at 4600. A
  // missing exp reads as 0 and so counts as expired.
  if (identity.expiresAt <= now) return fail(QStringLiteral("Token expired"));
  // Allows a clock difference of 300 seconds: at 1000 an iat of 1300 passes and 1301 does not.
  if (identity.issuedAt > now + 300) return fail(QStringLiteral("Token issued in the future"));
  return identity;
}

korvel::Result<Identity> TokenVerifier::verifyRequest(const HttpRequest& request, qint64 now) const {
  const QByteArray token = request.bearerToken();
  if (token.isEmpty()) return fail(QStringLiteral("Missing bearer token"));
  return verifyIdToken(token, now);
}

// Overwrites any iss in the claims but adds no other claim. The caller must supply a non-empty sub
// and a future exp, or verifyGoogleIdToken() will turn the token down.
QByteArray TokenVerifier::issueGoogleIdToken(const QJsonObject& claims) const {
  QJsonObject all = claims;
  all.insert("iss", QLatin1String(kGoogleIssuer));
  return jwt::signHs256(all, googleKey_, QJsonObject{{"kid", "korvel-local"}});
}

korvel::Result<QJsonObject> TokenVerifier::verifyGoogleIdToken(const QByteArray& token, qint64 now) const {
  auto verified = jwt::verifyHs256(token, googleKey_);
  if (!verified) return fail(verified.error());
  const QJsonObject& c = verified->claims;
  if (c.value("iss").toString() != QLatin1String(kGoogleIssuer)) return fail(QStringLiteral("Token issuer mismatch"));
  if (c.value("sub").toString().isEmpty()) return fail(QStringLiteral("Token has no subject"));
  if (c.value("exp").toInteger() <= now) return fail(QStringLiteral("Token expired"));
  return c;
}

}  // namespace localcloud
