/*
 * Gives tests a running LocalCloud and the client calls to drive it over HTTP. ThreadedCloud owns
 * the server and its thread; the free functions take it by reference and use its port and
 * endpoints to build each request. A test usually signs in first, then passes the ID token to call
 * or firestore, which send it as a bearer token. Each helper waits for its reply, so steps can be
 * written one after another.
 */
#pragma once
// The whole local services on a thread of their own, and the raw-HTTP steps of a client:
// the desktop sign-in, callables, Firestore calls.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include "server/jwt.h"
#include "server/local_cloud.h"
#include "server_fixture.h"

namespace localcloud::test {

class ThreadedCloud {
 public:
  explicit ThreadedCloud(LocalCloudSettings settings, LocalCloud::TextCompletion completion = {}) {
    // The lambda uses the constructor's parameters by reference and moves from them, so it has to
    // finish before the constructor returns.
    startAndRunOn(thread_, [&] {
      cloud_ = new LocalCloud(std::move(settings));
      if (completion) cloud_->setTextCompletion(std::move(completion));
      port_ = cloud_->start().value();
      endpoints_ = cloud_->endpoints();
    });
  }
  ~ThreadedCloud() {
    // The server is deleted on the thread it lives on, and this must come before quit: once the
    // event loop has stopped, a blocking queued call would wait forever. For the same reason the
    // destructor must not run on thread_ itself.
    QMetaObject::invokeMethod(cloud_, [c = cloud_] { delete c; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  quint16 port() const { return port_; }
  const LocalCloudEndpoints& endpoints() const { return endpoints_; }

 private:
  QThread thread_;
  LocalCloud* cloud_ = nullptr;
  quint16 port_ = 0;
  LocalCloudEndpoints endpoints_;
};

// Keys and values are percent-encoded separately, so a separator inside a value cannot split a
// field: a=1 and b="x y" give a=1&b=x%20y.
inline QByteArray form(const QList<QPair<QString, QString>>& fields) {
  QByteArray out;
  for (const auto& [k, v] : fields) out += (out.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
  return out;
}

// The query of an authorization request for a loopback redirect, with its PKCE verifier.
struct AuthorizeRequest {
  QByteArray query;
  QByteArray verifier;
  QString redirect = QStringLiteral("http://127.0.0.1:9");
};
inline AuthorizeRequest authorizeRequest(const LocalCloudEndpoints& e, const QString& seed) {
  AuthorizeRequest r;
  // The seed makes the verifier differ between users. PKCE allows 43 to 128 characters; 64 bytes
  // already encode to at least 86, and a seed of up to 32 bytes stays within 128.
  r.verifier = jwt::base64Url(QByteArray(64, 'v') + seed.toUtf8());
  // The hash is taken over the encoded verifier text, the form in which the client later sends it,
  // and not over the bytes behind it.
  const QByteArray challenge = jwt::base64Url(QCryptographicHash::hash(r.verifier, QCryptographicHash::Sha256));
  r.query = form({{"client_id", e.oauthClientId}, {"redirect_uri", r.redirect}, {"response_type", "code"},
                  {"scope", "openid email profile"}, {"state", "s"}, {"code_challenge", challenge},
                  {"code_challenge_method", "S256"}});
  return r;
}
// Returns an empty string if the page has no consent field.
inline QString consentIdIn(const QByteArray& page) {
  return QRegularExpression("name=\"consent\" value=\"([^\"]+)\"").match(QString::fromUtf8(page)).captured(1);
}

// OAuth page, consent, code exchange with PKCE, then signInWithIdp: the page's whole sign-in.
// The reply of signInWithIdp (idToken, refreshToken, localId, …).
inline QJsonObject signInReply(const ThreadedCloud& cloud, const QString& email) {
  const LocalCloudEndpoints& e = cloud.endpoints();
  const AuthorizeRequest request = authorizeRequest(e, email);
  const RawReply page = exchange(cloud.port(), "GET /o/oauth2/v2/auth?" + request.query + " HTTP/1.1\r\n\r\n");
  const RawReply decision = exchange(cloud.port(), post("/o/oauth2/v2/auth", form({{"consent", consentIdIn(page.body)}, {"decision", "allow"}, {"name", "Ada"}, {"email", email}})));
  // The redirect is not followed; the code is read from its location header. It is fully decoded
  // here because form encodes it again for the next request.
  const QString code = QUrlQuery(QUrl(QString::fromUtf8(decision.headers.value("location")))).queryItemValue("code", QUrl::FullyDecoded);
  // The exchange repeats the redirect address and sends the verifier whose hash went out with the
  // first request, which ties the two steps together.
  const RawReply token = exchange(cloud.port(), post("/oauth2/token", form({{"code", code}, {"client_id", e.oauthClientId},
      {"client_secret", e.oauthClientSecret}, {"redirect_uri", request.redirect}, {"grant_type", "authorization_code"}, {"code_verifier", request.verifier}})));
  // The token goes into the form body unencoded, which works because a JWT consists of base64url
  // characters and dots.
  const QByteArray idp = QJsonDocument(QJsonObject{{"requestUri", "http://localhost"}, {"returnSecureToken", true},
      {"postBody", "&id_token=" + token.json().value("id_token").toString() + "&providerId=google.com"}}).toJson(QJsonDocument::Compact);
  return exchange(cloud.port(), post("/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=k", idp)).json();
}
inline QByteArray signIn(const ThreadedCloud& cloud, const QString& email) {
  return signInReply(cloud, email).value("idToken").toString().toUtf8();
}

// The decoded token is dereferenced without a check, so pass one that came from a successful
// sign-in.
inline QString uidOf(const QByteArray& idToken) { return jwt::decode(idToken)->claims.value("sub").toString(); }

inline RawReply call(const ThreadedCloud& cloud, const QByteArray& idToken, const QByteArray& name, const QJsonObject& data) {
  return exchange(cloud.port(), post("/korvel-local/asia-south1/" + name,
                                     QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact),
                                     "Authorization: Bearer " + idToken + "\r\n"));
}

inline RawReply firestore(const ThreadedCloud& cloud, const QByteArray& idToken, const QByteArray& op, const QJsonObject& body) {
  // An empty token leaves the Authorization header out altogether, which gives an unauthenticated
  // request.
  return exchange(cloud.port(), post("/v1/projects/korvel-local/databases/(default)/documents:" + op,
                                     QJsonDocument(body).toJson(QJsonDocument::Compact),
                                     idToken.isEmpty() ? QByteArray() : "Authorization: Bearer " + idToken + "\r\n"));
}

inline QString documentName(const QString& path) {
  return QStringLiteral("projects/korvel-local/databases/(default)/documents/") + path;
}

}  // namespace localcloud::test
