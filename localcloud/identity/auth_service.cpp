/*
 * Serves the REST endpoints for Google sign-in, account lookup, account deletion and token
 * refresh. Sign-in checks the Google token, finds or creates the account, saves it, and then
 * issues a refresh token and an ID token. Lookup and deletion start from that ID token, refresh
 * from the refresh token, and all three then require that the account still exists. Requests that
 * are refused get a 400 with a code from authError(), while database failures are answered with
 * 500.
 */
#include "auth_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "identity/form.h"
#include "server/local_cloud.h"
#include "server/paths.h"

namespace localcloud {

namespace {

// The emulator's error form: {"error":{"code":400,"message":"CODE : detail"}}.
void authError(HttpResponder& responder, const QString& code, const QString& detail = {}) {
  const QString message = detail.isEmpty() ? code : code + QStringLiteral(" : ") + detail;
  responder.respondJson(400, QJsonObject{{"error", QJsonObject{{"code", 400},
                                                               {"message", message},
                                                               {"errors", QJsonArray{QJsonObject{
                                                                              {"message", message},
                                                                              {"reason", "invalid"}}}}}}});
}

// A body that is not a JSON object gives an empty object here. The handlers then find their fields
// empty and refuse the request with their own error code, so there is no separate parse error.
QJsonObject jsonBody(const HttpRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

// authTime is in seconds, while accounts hold milliseconds; callers divide by 1000.
Identity identityOf(const Account& a, qint64 authTime) {
  return Identity{a.uid, a.email, a.displayName, a.photoUrl, a.googleSub, authTime, 0, 0};
}

// Times go out as decimal strings in two units: validSince in seconds, the other two in
// milliseconds. A createdMs of 1700000000123 gives "1700000000" and "1700000000123".
QJsonObject userInfo(const Account& a) {
  return QJsonObject{
      {"localId", a.uid},
      {"email", a.email},
      {"emailVerified", true},
      {"displayName", a.displayName},
      {"photoUrl", a.photoUrl},
      {"providerUserInfo", QJsonArray{QJsonObject{{"providerId", "google.com"},
                                                  {"rawId", a.googleSub},
                                                  {"federatedId", a.googleSub},
                                                  {"email", a.email},
                                                  {"displayName", a.displayName},
                                                  {"photoUrl", a.photoUrl}}}},
      {"validSince", QString::number(a.createdMs / 1000)},
      {"lastLoginAt", QString::number(a.lastLoginMs)},
      {"createdAt", QString::number(a.createdMs)},
  };
}

// The random token is decoded to bytes and written as hex, so a uid is "u" and at most 27 hex
// digits. It has no slash or other special character and fits as one segment of users/{uid}.
QString newUid() { return QStringLiteral("u") + QString::fromLatin1(QByteArray::fromBase64(TokenVerifier::randomToken(15), QByteArray::Base64UrlEncoding).toHex()).left(27); }

}  // namespace

void AuthService::mount() {
  HttpServer& server = cloud_.server();
  const QString toolkit = QLatin1String(paths::kIdentityToolkit);

  server.addRoute("POST", toolkit + QStringLiteral("accounts:signInWithIdp"),
                  [this](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
    const QJsonObject body = jsonBody(request);
    // postBody is a form inside the JSON, such as "id_token=…&providerId=google.com", so it is
    // parsed a second time.
    const auto post = parseForm(body.value("postBody").toString().toUtf8());
    if (post.value(QStringLiteral("providerId")) != QLatin1String("google.com"))
      return authError(*responder, QStringLiteral("INVALID_IDP_RESPONSE"), QStringLiteral("Only google.com is served"));
    const QByteArray googleToken = post.value(QStringLiteral("id_token")).toUtf8();
    auto claims = cloud_.tokens().verifyGoogleIdToken(googleToken);
    if (!claims) return authError(*responder, QStringLiteral("INVALID_IDP_RESPONSE"), claims.error());
    // Compared separately from the verification above: a token that verifies but was issued for
    // another client id is refused here.
    if (claims->value("aud").toString() != cloud_.settings().oauthClientId)
      return authError(*responder, QStringLiteral("INVALID_IDP_RESPONSE"), QStringLiteral("Token audience mismatch"));

    const QString sub = claims->value("sub").toString();
    // Accounts are matched by Google's subject id and not by email, so a user whose address
    // changes keeps the same uid and the data under it.
    auto existing = accounts_.byGoogleSub(sub);
    if (!existing) return responder->respondError(500, existing.error());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool isNew = !existing->has_value();
    // A new account has its creation and login time set to the same moment. For a known one,
    // **existing unwraps first the Result and then the optional, both checked by now.
    Account account = isNew ? Account{newUid(), sub, {}, {}, {}, now, now} : **existing;
    // The profile follows the Google token at each sign-in; a claim that is absent overwrites the
    // stored value with an empty string.
    account.email = claims->value("email").toString();
    account.displayName = claims->value("name").toString();
    account.photoUrl = claims->value("picture").toString();
    account.lastLoginMs = now;
    // Saved before the refresh token is issued, so no token is handed out for an account that
    // could not be stored.
    if (auto saved = accounts_.save(account); !saved) return responder->respondError(500, saved.error());
    auto refresh = accounts_.issueRefreshToken(account.uid);
    if (!refresh) return responder->respondError(500, refresh.error());

    const QByteArray idToken = cloud_.tokens().issueIdToken(identityOf(account, now / 1000));
    const QString fullName = account.displayName;
    responder->respondJson(200, QJsonObject{
        {"kind", "identitytoolkit#VerifyAssertionResponse"},
        {"federatedId", QStringLiteral("https://accounts.google.com/") + sub},
        {"providerId", "google.com"},
        {"localId", account.uid},
        {"email", account.email},
        {"emailVerified", true},
        {"displayName", account.displayName},
        {"photoUrl", account.photoUrl},
        {"fullName", fullName},
        {"firstName", claims->value("given_name").toString()},
        {"lastName", claims->value("family_name").toString()},
        {"idToken", QString::fromLatin1(idToken)},
        {"refreshToken", QString::fromLatin1(*refresh)},
        {"expiresIn", QString::number(TokenVerifier::kIdTokenLifetimeSeconds)},
        {"oauthIdToken", QString::fromLatin1(googleToken)},
        {"rawUserInfo", QString::fromUtf8(QJsonDocument(*claims).toJson(QJsonDocument::Compact))},
        {"isNewUser", isNew},
    });
  });

  server.addRoute("POST", toolkit + QStringLiteral("accounts:lookup"),
                  [this](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
    auto identity = cloud_.tokens().verifyIdToken(jsonBody(request).value("idToken").toString().toUtf8());
    if (!identity) return authError(*responder, QStringLiteral("INVALID_ID_TOKEN"), identity.error());
    auto account = accounts_.byUid(identity->uid);
    if (!account) return responder->respondError(500, account.error());
    // An ID token is checked on its own, without the accounts table, so one can still verify after
    // its account was deleted; the lookup by uid catches that.
    if (!account->has_value()) return authError(*responder, QStringLiteral("USER_NOT_FOUND"));
    QJsonObject user = userInfo(**account);
    user.insert("lastRefreshAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    responder->respondJson(200, QJsonObject{{"kind", "identitytoolkit#GetAccountInfoResponse"},
                                            {"users", QJsonArray{user}}});
  });

  server.addRoute("POST", toolkit + QStringLiteral("accounts:delete"),
                  [this](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
    auto identity = cloud_.tokens().verifyIdToken(jsonBody(request).value("idToken").toString().toUtf8());
    if (!identity) return authError(*responder, QStringLiteral("INVALID_ID_TOKEN"), identity.error());
    auto account = accounts_.byUid(identity->uid);
    if (!account) return responder->respondError(500, account.error());
    if (!account->has_value()) return authError(*responder, QStringLiteral("USER_NOT_FOUND"));
    // Deletion goes through cloud_ and not straight to accounts_.remove(), which covers only the
    // account row and its refresh tokens.
    if (auto removed = cloud_.deleteAccount(identity->uid); !removed)
      return responder->respondError(500, removed.error());
    responder->respondJson(200, QJsonObject{{"kind", "identitytoolkit#DeleteAccountResponse"}});
  });

  server.addRoute("POST", QLatin1String(paths::kSecureToken),
                  [this](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
    // The SDK sends a form; accept JSON too.
    QHash<QString, QString> fields;
    // Tests only the start of the header, so "application/json; charset=utf-8" counts as JSON too.
    if (request.header("content-type").startsWith("application/json")) {
      const QJsonObject body = jsonBody(request);
      // Values that are not strings become empty and then fail the checks below.
      for (auto it = body.begin(); it != body.end(); ++it) fields.insert(it.key(), it.value().toString());
    } else {
      fields = parseForm(request.body);
    }
    if (fields.value(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
      return authError(*responder, QStringLiteral("INVALID_GRANT_TYPE"));
    const QByteArray refreshToken = fields.value(QStringLiteral("refresh_token")).toUtf8();
    auto uid = accounts_.uidForRefreshToken(refreshToken);
    if (!uid) return responder->respondError(500, uid.error());
    // An unknown token and an expired one look the same here, and both get this code.
    if (!uid->has_value()) return authError(*responder, QStringLiteral("INVALID_REFRESH_TOKEN"));
    auto account = accounts_.byUid(**uid);
    if (!account) return responder->respondError(500, account.error());
    if (!account->has_value()) return authError(*responder, QStringLiteral("USER_NOT_FOUND"));
    // The auth time is that of the last sign-in, not of this refresh: a lastLoginMs of
    // 1700000000123 gives 1700000000 however often the token is renewed.
    const QByteArray idToken =
        cloud_.tokens().issueIdToken(identityOf(**account, (*account)->lastLoginMs / 1000));
    // The ID token is sent under both names, access_token and id_token. The refresh token goes
    // back unchanged, so the client keeps using it until its lifetime ends and then signs in
    // again.
    responder->respondJson(200, QJsonObject{
        {"access_token", QString::fromLatin1(idToken)},
        {"expires_in", QString::number(TokenVerifier::kIdTokenLifetimeSeconds)},
        {"token_type", "Bearer"},
        {"refresh_token", QString::fromLatin1(refreshToken)},
        {"id_token", QString::fromLatin1(idToken)},
        {"user_id", (*account)->uid},
        {"project_id", cloud_.settings().projectId},
    });
  });
}

}  // namespace localcloud
