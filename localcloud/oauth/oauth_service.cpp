/*
 * Answers the authorization-code sign-in with PKCE in two steps that share two in-memory maps. A
 * GET of the authorize path checks the client's request and either issues a code at once or stores
 * a consent and shows a form. The form's POST takes that consent out of its map and turns it into
 * a grant under a new code, which travels to the client's loopback listener in a redirect. The
 * client then posts the code with its secret and verifier to the token path, which takes the grant
 * out and answers with a signed id_token. Each handler first checks the peer's account and then
 * drops expired entries, so a lookup never finds a stale one.
 */
#include "oauth_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "base/logging.h"
#include "identity/form.h"
#include "platform/peer_account.h"
#include "server/jwt.h"
#include "server/local_cloud.h"
#include "server/paths.h"

namespace localcloud {

namespace {

// The ampersand has to go first: replaced last, it would turn the "&lt;" made from "<" into
// "&amp;lt;". Single quotes are left alone, so attributes filled with this must use double quotes.
QString html(QString text) {
  return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
      .replace(QLatin1Char('<'), QLatin1String("&lt;"))
      .replace(QLatin1Char('>'), QLatin1String("&gt;"))
      .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

// Escapes the title but inserts the body as it is, so callers must pass any outside text in the
// body through html() first. Both go into one arg() call, which does not scan inserted text again:
// a "%2" typed into a name stays as typed.
void page(HttpResponder& responder, int status, const QString& title, const QString& body) {
  const QString text = QStringLiteral(
                           "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                           "<style>body{font-family:sans-serif;max-width:28rem;margin:3rem auto;padding:0 1rem}"
                           "label{display:block;margin:.6rem 0}input{width:100%;padding:.3rem}"
                           "button{margin:.8rem .4rem 0 0;padding:.4rem 1rem}</style></head><body>%2</body></html>")
                           .arg(html(title), body);
  // Another site may neither frame the page (a click on Continue there would sign in) nor
  // embed it; reading it cross-origin is refused by the server's origin rules.
  responder.respond(status, "text/html; charset=utf-8", text.toUtf8(),
                    {{"Cache-Control", "no-store"},
                     {"Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'"},
                     {"X-Frame-Options", "DENY"},
                     {"Cross-Origin-Resource-Policy", "same-origin"},
                     {"Cross-Origin-Opener-Policy", "same-origin"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "same-origin"}});
}

// Keeps an account's pending items at most max by dropping its oldest; other accounts' stay.
template <typename Map>
void dropOldestBeyond(Map& map, qsizetype max, qint64 account) {
  // Each pass counts the account's entries and finds the one with the lowest order, then erases it
  // if there are too many. With a limit of 32, inserting a 33rd entry removes one. The order comes
  // from a counter and not from the clock, so two entries of the same millisecond still have a
  // clear oldest, and the entry just inserted is the last to go.
  for (;;) {
    qsizetype count = 0;
    auto oldest = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (it.value().account != account) continue;
      ++count;
      if (oldest == map.end() || it.value().order < oldest.value().order) oldest = it;
    }
    if (count <= max) return;
    map.erase(oldest);
  }
}

// Peers whose uid cannot be found all share the account -1, and so share one limit on pending
// entries. The wider signed type keeps -1 apart from every real uid.
qint64 accountOf(const HttpRequest& request) {
  const std::optional<uint> uid = korvel::tcpPeerUid(request.connection);
  return uid ? qint64(*uid) : -1;
}

// Desktop clients redirect to a loopback listener; nothing else is accepted.
bool isLoopbackRedirect(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.fragment().isEmpty()) return false;
  const QString host = url.host();
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// Adds the parameters to whatever query the redirect URI already has.
QString withParams(const QString& redirectUri, const QList<QPair<QString, QString>>& params) {
  QUrl url(redirectUri);
  QUrlQuery query(url);
  // QUrlQuery expects values that are already percent-encoded. Encoding each one first keeps a
  // state such as "a+b&c" in one piece, as "a%2Bb%26c"; raw, its "&" could split it into two
  // parameters.
  for (const auto& [name, value] : params) query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded);
}

// The location may hold a fresh code, so the answer must not be stored in a cache. A browser
// follows the 302 with a GET, also after the form's POST.
void redirect(HttpResponder& responder, const QString& location) {
  responder.respond(302, "text/plain; charset=utf-8", "Redirecting",
                    {qMakePair(QByteArray("Location"), location.toUtf8()),
                     qMakePair(QByteArray("Cache-Control"), QByteArray("no-store"))});
}

// The JSON error shape an OAuth client reads from a token endpoint; the browser-facing handlers
// use page() or redirect() instead.
void tokenError(HttpResponder& responder, int status, const char* error, const QString& description) {
  responder.respondJson(status, QJsonObject{{"error", QLatin1String(error)}, {"error_description", description}});
}

// A stable numeric Google-style account id for an e-mail address.
QString subFor(const QString& email) {
  const QByteArray digest = QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
  quint64 n = 0;
  // Reads the first eight digest bytes as one big-endian number: bytes 01 02 give 0x0102 after two
  // rounds. The cast stops bytes of 0x80 and above from being sign-extended over the bits already
  // gathered.
  for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(digest[i]);
  return QStringLiteral("1") + QStringLiteral("%1").arg(n % 100000000000000000000ULL, 20, 10, QLatin1Char('0'));
}

// Looks at every byte even after a difference, so the time taken does not tell how much of a guess
// was right. Only a difference in length returns early.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void OAuthService::dropExpired() {
  // Compares wall-clock milliseconds. An entry exactly ten minutes old is still kept, and one a
  // millisecond older goes. No timer runs this; old entries stay in memory until the next admitted
  // request.
  const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - kCodeLifetimeMs;
  consents_.removeIf([cutoff](const auto& it) { return it.value().createdMs < cutoff; });
  grants_.removeIf([cutoff](const auto& it) { return it.value().createdMs < cutoff; });
}

// On false the response has already been sent, so the caller must return without answering again.
// json selects the error's form: an object for the token client, a page for a browser. The peer's
// account is looked up only when the setting asks for it.
bool OAuthService::admitted(const HttpRequest& request, HttpResponder& responder, bool json) {
  if (!cloud_.settings().oauthThisAccountOnly || korvel::tcpPeerIsThisUser(request.connection)) return true;
  korvel::logging::get("korvel_lib::localcloud")
      ->warn("[localcloud] Refused {} {} from another account ({})", request.method.constData(),
             request.path.toStdString(), korvel::describePeerAccount(request.connection).toStdString());
  const QString message = QStringLiteral("Korvel's sign-in serves only the account it runs as.");
  if (json) tokenError(responder, 403, "access_denied", message);
  else page(responder, 403, QStringLiteral("Sign-in error"), QStringLiteral("<h2>access_denied</h2><p>%1</p>").arg(html(message)));
  return false;
}

// The routes keep a pointer to this object, so it must live as long as the server may call them.
// Each handler answers before it returns and does not hold on to the responder.
void OAuthService::mount() {
  HttpServer& server = cloud_.server();
  server.addRoute("GET", QLatin1String(paths::kOAuthAuthorize),
                  [this](const HttpRequest& req, std::shared_ptr<HttpResponder> res) { authorizePage(req, *res); });
  server.addRoute("POST", QLatin1String(paths::kOAuthAuthorize),
                  [this](const HttpRequest& req, std::shared_ptr<HttpResponder> res) { authorizeDecision(req, *res); });
  server.addRoute("POST", QLatin1String(paths::kOAuthToken),
                  [this](const HttpRequest& req, std::shared_ptr<HttpResponder> res) { token(req, *res); });
}

void OAuthService::authorizePage(const HttpRequest& request, HttpResponder& responder) {
  if (!admitted(request, responder, false)) return;
  dropExpired();
  // Returns the decoded value, or an empty string when the parameter is absent, so a missing
  // parameter fails the same checks as a wrong one.
  auto param = [&](const char* name) { return request.query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
  // The client and the redirect URI are checked before anything else, and their errors are shown
  // as a page. Only once the URI is known to be loopback may later errors be sent to it by
  // redirect.
  if (param("client_id") != cloud_.settings().oauthClientId)
    return page(responder, 400, QStringLiteral("Sign-in error"), QStringLiteral("<h2>invalid_client</h2><p>Unknown OAuth client.</p>"));
  const QString redirectUri = param("redirect_uri");
  if (!isLoopbackRedirect(redirectUri))
    return page(responder, 400, QStringLiteral("Sign-in error"),
                QStringLiteral("<h2>redirect_uri_mismatch</h2><p>Only loopback http redirects are allowed.</p>"));
  // Read before the first redirect, because the client needs its own state back with errors as
  // well as with a code.
  const QString state = param("state");
  if (param("response_type") != QLatin1String("code"))
    return redirect(responder, withParams(redirectUri, {{"error", "unsupported_response_type"}, {"state", state}}));
  const QString challenge = param("code_challenge");
  // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding, so any
  // other length cannot be an S256 challenge.
  if (param("code_challenge_method") != QLatin1String("S256") || challenge.size() != 43)
    return redirect(responder, withParams(redirectUri, {{"error", "invalid_request"},
                                                        {"error_description", "PKCE with S256 is required"},
                                                        {"state", state}}));

  const auto& settings = cloud_.settings();
  const QString hint = param("login_hint");
  // A hint without "@" is not an address and gives way to the profile's own e-mail. In the form
  // this is only a suggestion that the user can change; with automatic approval it is used as it
  // stands.
  const QString email = hint.contains(QLatin1Char('@')) ? hint : settings.profileEmail;
  if (settings.oauthAutoApprove) {
    const QString code = issueCode(redirectUri, challenge, email, settings.profileName, accountOf(request));
    return redirect(responder, withParams(redirectUri, {{"code", code}, {"state", state}}));
  }
  const QString consentId = QString::fromLatin1(TokenVerifier::randomToken(24));
  const qint64 account = accountOf(request);
  // Everything checked above is kept on this side, and the form carries only the id. The POST
  // therefore cannot swap in another redirect URI or challenge.
  consents_.insert(consentId, Consent{redirectUri, state, challenge, param("scope"), QDateTime::currentMSecsSinceEpoch(),
                                      ++created_, account});
  // Runs after the insert, so the new consent is counted too; it has the highest order and is
  // never the one dropped.
  dropOldestBeyond(consents_, kMaxPending, account);
  page(responder, 200, QStringLiteral("Sign in to Korvel"),
       QStringLiteral("<h2>Sign in to Korvel</h2><p>Local account on this computer. Nothing leaves the machine.</p>"
                      "<form method=\"post\" action=\"%1\"><input type=\"hidden\" name=\"consent\" value=\"%2\">"
                      "<label>Name <input name=\"name\" value=\"%3\"></label>"
                      "<label>E-mail <input name=\"email\" type=\"email\" value=\"%4\" required></label>"
                      "<button name=\"decision\" value=\"allow\" type=\"submit\" id=\"allow\">Continue</button>"
                      "<button name=\"decision\" value=\"deny\" type=\"submit\" id=\"deny\">Cancel</button></form>")
           .arg(QLatin1String(paths::kOAuthAuthorize), html(consentId), html(settings.profileName), html(email)));
}

void OAuthService::authorizeDecision(const HttpRequest& request, HttpResponder& responder) {
  if (!admitted(request, responder, false)) return;
  dropExpired();
  const auto form = parseForm(request.body);
  // take() removes the consent, so submitting the same page twice works only once. For an unknown
  // id it returns an empty Consent. Stored ones always have a redirect URI, since the loopback
  // check needs a host, so an empty URI means nothing was found.
  const auto consent = consents_.take(form.value(QStringLiteral("consent")));
  if (consent.redirectUri.isEmpty())
    return page(responder, 400, QStringLiteral("Sign-in error"),
                QStringLiteral("<h2>This sign-in page has expired</h2><p>Start the sign-in again from Korvel.</p>"));
  // Anything but "allow" counts as a refusal, including a form with no decision in it.
  if (form.value(QStringLiteral("decision")) != QLatin1String("allow"))
    return redirect(responder, withParams(consent.redirectUri, {{"error", "access_denied"}, {"state", consent.state}}));
  const QString email = form.value(QStringLiteral("email")).trimmed();
  const QString name = form.value(QStringLiteral("name")).trimmed();
  // The consent is already used up here, so a bad address means starting again from the app and
  // not resubmitting the page. An empty name is accepted.
  if (!email.contains(QLatin1Char('@')) || email.size() > 254 || name.size() > 200)
    return page(responder, 400, QStringLiteral("Sign-in error"),
                QStringLiteral("<h2>Enter a valid e-mail address</h2><p>Start the sign-in again from Korvel.</p>"));
  // The grant is counted against the account that opened the page, as recorded in the consent.
  const QString code = issueCode(consent.redirectUri, consent.challenge, email, name, consent.account);
  redirect(responder, withParams(consent.redirectUri, {{"code", code}, {"state", consent.state}}));
}

// Stores what the token step will need under a new random code and returns the code. The grant's
// sub always starts with "1", so it is never empty; token() relies on this to tell a stored grant
// from a missing one.
QString OAuthService::issueCode(const QString& redirectUri, const QString& challenge, const QString& email,
                               const QString& name, qint64 account) {
  const QString code = QStringLiteral("4/") + QString::fromLatin1(TokenVerifier::randomToken(32));
  grants_.insert(code, Grant{redirectUri, challenge, subFor(email), email, name, QDateTime::currentMSecsSinceEpoch(),
                             ++created_, account});
  dropOldestBeyond(grants_, kMaxPending, account);
  return code;
}

void OAuthService::token(const HttpRequest& request, HttpResponder& responder) {
  if (!admitted(request, responder, true)) return;
  dropExpired();
  const auto form = parseForm(request.body);
  const auto& settings = cloud_.settings();
  // The client and the grant type are checked before the code is taken, so a request that fails
  // here does not spend a code.
  if (form.value(QStringLiteral("client_id")) != settings.oauthClientId ||
      !constantTimeEqual(form.value(QStringLiteral("client_secret")).toUtf8(), settings.oauthClientSecret.toUtf8()))
    return tokenError(responder, 401, "invalid_client", QStringLiteral("The OAuth client was not found."));
  if (form.value(QStringLiteral("grant_type")) != QLatin1String("authorization_code"))
    return tokenError(responder, 400, "unsupported_grant_type", QStringLiteral("Invalid grant_type."));
  // A code is spent by its first exchange, successful or not.
  const Grant grant = grants_.take(form.value(QStringLiteral("code")));
  // An empty sub is the default Grant that take() returns for an unknown code. Codes that were
  // already spent, have expired or were dropped for the limit end here too.
  if (grant.sub.isEmpty()) return tokenError(responder, 400, "invalid_grant", QStringLiteral("Malformed auth code."));
  // Must be the same string as in the authorize request; an added slash or another port is a
  // mismatch.
  if (form.value(QStringLiteral("redirect_uri")) != grant.redirectUri)
    return tokenError(responder, 400, "redirect_uri_mismatch", QStringLiteral("Bad Request"));
  const QByteArray verifier = form.value(QStringLiteral("code_verifier")).toUtf8();
  // Hashing the verifier must reproduce the challenge from the first step, which shows that the
  // caller is the one who started the sign-in. The verifier's length is checked as well, at 43 to
  // 128 bytes.
  const QByteArray computed = jwt::base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
  if (verifier.size() < 43 || verifier.size() > 128 || !constantTimeEqual(computed, grant.challenge.toLatin1()))
    return tokenError(responder, 400, "invalid_grant", QStringLiteral("Invalid code verifier."));

  const qint64 now = TokenVerifier::nowSeconds();
  const QString name = grant.name.isEmpty() ? QString() : grant.name;
  // Splits at the first space: "One Two Three" gives the given name "One" and the family name "Two
  // Three". With an empty name, value(0) and mid(1) give empty results, not an out-of-range
  // access.
  const QStringList parts = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // iat and exp count seconds, unlike the milliseconds used for pending entries; the id_token is
  // valid for an hour from now.
  QJsonObject claims{{"aud", settings.oauthClientId},
                     {"azp", settings.oauthClientId},
                     {"sub", grant.sub},
                     {"email", grant.email},
                     {"email_verified", true},
                     {"name", name},
                     {"picture", QString()},
                     {"given_name", parts.value(0)},
                     {"family_name", parts.mid(1).join(QLatin1Char(' '))},
                     {"iat", now},
                     {"exp", now + 3600}};
  // The access token is made for this answer alone and is not stored in either map. The identity
  // travels in the id_token.
  responder.respondJson(200, QJsonObject{{"access_token", QString::fromLatin1("ya29." + TokenVerifier::randomToken(32))},
                                         {"expires_in", 3599},
                                         {"scope", "openid https://www.googleapis.com/auth/userinfo.email "
                                                   "https://www.googleapis.com/auth/userinfo.profile"},
                                         {"token_type", "Bearer"},
                                         {"id_token", QString::fromLatin1(cloud_.tokens().issueGoogleIdToken(claims))}});
}

}  // namespace localcloud
