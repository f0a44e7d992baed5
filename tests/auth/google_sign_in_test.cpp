// The whole desktop sign-in against a loopback "browser" (a blocking HTTP client on its own
// thread hitting the redirect URI) and a loopback token endpoint; then against the local
// services' OAuth stand-in, following the authorization URL as a browser would.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QElapsedTimer>
#include <QTcpServer>
#include <thread>

#include "auth/google_sign_in.h"
#include "auth/google_sign_in_command.h"
#include "auth/google_sign_in_protocol.h"
#include "auth/oauth_settings.h"
#include "korvel/build_settings.h"
#include "server/local_cloud_host.h"
#include "server_fixture.h"
#include "support/dispatch.h"
#include "support/event_loop.h"
#include "support/fake_shell.h"
#include "support/other_account.h"

namespace korvel::auth {
namespace {

using localcloud::test::RawReply;
using namespace std::chrono_literals;

// The target is placed in the request line as given, so callers must percent-encode it themselves.
RawReply browserGet(quint16 port, const QByteArray& target) {
  return localcloud::test::exchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
}

RawReply browserGet(const QUrl& url) {
  // Dropping the scheme and authority leaves the path and query, still encoded, which is the form
  // a request line needs. The URL must name its port: without one, port() is -1 and the cast would
  // make it 65535.
  return browserGet(static_cast<quint16>(url.port()),
                    url.toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority).toLatin1());
}

// The address the browser is opened on answers once with a redirect to the authorization URL.
QUrl authorizationBehind(const QUrl& start) {
  const RawReply reply = browserGet(start);
  // Any status other than 302 gives an empty URL. Strict parsing makes a badly encoded Location
  // invalid instead of quietly repairing it.
  return reply.status == 302 ? QUrl(QString::fromLatin1(reply.headers.value("location")), QUrl::StrictMode) : QUrl();
}

// What a browser does with the local stand-in's authorization URL (auto-approve): follows its
// redirect to the loopback listener. Returns the stand-in's reply and the page shown.
std::pair<RawReply, RawReply> followAuthorization(const QUrl& url) {
  // The first reply comes from the authorization server and only its Location is used. The second
  // request delivers the code to the listener, so its reply is the page the user sees.
  RawReply consent = browserGet(url);
  RawReply shown = browserGet(QUrl(QString::fromLatin1(consent.headers.value("location"))));
  return {consent, shown};
}

// A token endpoint on its own thread that records each request and answers as scripted.
class TokenEndpoint {
 public:
  TokenEndpoint()
      : server_([this](localcloud::HttpServer& s) {
          // The handler runs on the server's thread while the test scripts replies and reads the
          // records on its own, so both sides take the mutex.
          s.addRoute("POST", QStringLiteral("/token"),
                     [this](const localcloud::HttpRequest& req, std::shared_ptr<localcloud::HttpResponder> res) {
                       QMutexLocker lock(&mutex_);
                       bodies_.append(req.body);
                       contentTypes_.append(req.header("content-type"));
                       res->respond(status_, "application/json", reply_);
                     });
        }) {}
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/token").arg(server_.port()); }
  void script(int status, QByteArray body) {
    QMutexLocker lock(&mutex_);
    status_ = status;
    reply_ = std::move(body);
  }
  // Returns a copy made under the lock, so a request arriving later cannot change the list while
  // the test is reading it.
  QList<QByteArray> bodies() {
    QMutexLocker lock(&mutex_);
    return bodies_;
  }
  QList<QByteArray> contentTypes() {
    QMutexLocker lock(&mutex_);
    return contentTypes_;
  }

 private:
  QMutex mutex_;
  int status_ = 200;
  // Unless a test calls script(), the exchange succeeds, and "google-id-token" is the value a
  // completed sign-in must return.
  QByteArray reply_ = R"({"id_token":"google-id-token","access_token":"a"})";
  QList<QByteArray> bodies_;
  QList<QByteArray> contentTypes_;
  // Declared last so that it is built after the fields its handler uses and destroyed before them.
  localcloud::test::ThreadedServer server_;
};

// The system browser: opened on the listener's start address, follows it to the authorization
// URL and then does what the script says, on a thread of its own (the sign-in runs on this
// thread's event loop).
struct Browser {
  // Runs on the browser thread and usually writes to locals of the test. They may be read only
  // after that thread has been joined, which runSignIn does before it returns.
  std::function<void(const QUrl& authorizationUrl, quint16 redirectPort)> script;
  std::function<void(const QUrl& start)> beforeStart;  // what happens before the browser asks
  QUrl opened;
  QUrl authorization;
  std::thread thread;
  // When set, opening fails with this text and no thread is started, so script may stay empty.
  std::optional<QString> failToOpen;

  BrowserOpener opener() {
    // The returned function keeps a pointer to this object, so the Browser must outlive the
    // sign-in it was handed to.
    return [this](const QString& url) {
      // Recorded before the failure is considered, so a test can still find the listener's port
      // after an attempt whose browser did not open.
      opened = QUrl(url, QUrl::StrictMode);
      if (failToOpen) return QtFuture::makeReadyFuture(Result<void>(fail(*failToOpen)));
      // The opener must return while the thread is still making requests. The listener answers
      // from the event loop of the thread that called the opener, so waiting here for a reply
      // would block both sides.
      thread = std::thread([this] {
        if (beforeStart) beforeStart(opened);
        // The start address works once, so it is fetched here a single time and the script
        // receives the address it led to.
        authorization = authorizationBehind(opened);
        script(authorization, static_cast<quint16>(opened.port()));
      });
      return QtFuture::makeReadyFuture(Result<void>());
    };
  }
  ~Browser() {
    // Destroying a thread that is still joinable ends the program, so this covers a test that
    // leaves early without joining.
    if (thread.joinable()) thread.join();
  }
};

// Runs one attempt to its end and returns its result. The time limit belongs to the test and is
// separate from the callback deadline in the settings.
Result<QString> runSignIn(const GoogleSignInSettings& settings, Browser& browser, int timeoutMs = 15000) {
  std::optional<Result<QString>> settled;
  googleSignIn(settings, browser.opener()).then([&](Result<QString> r) { settled = std::move(r); });
  // Waiting has to run the event loop, because the listener and the token request make progress
  // only there. A plain sleep would leave the browser thread without answers.
  if (!test::waitUntil([&] { return settled.has_value(); }, timeoutMs)) return fail(QStringLiteral("test: timed out"));
  // The sign-in can settle before the browser thread has stored its last reply. Joining here lets
  // the caller read everything the script wrote without a lock.
  if (browser.thread.joinable()) browser.thread.join();
  return std::move(*settled);
}

GoogleSignInSettings settingsFor(const TokenEndpoint& endpoint) {
  GoogleSignInSettings s;
  s.clientId = QStringLiteral("client-1.apps.example");
  // The "/" and "+" would be altered by a missing or wrong encoding, so the secret only arrives
  // intact if the form was encoded properly.
  s.clientSecret = QStringLiteral("se/cr+et");
  // Nothing connects to this address. The browser only reads it from the redirect's Location and
  // takes the parameters out of it.
  s.authorizationEndpoint = QStringLiteral("https://accounts.example/o/oauth2/v2/auth");
  s.tokenEndpoint = endpoint.url();
  return s;
}

bool portIsFree(quint16 port) {
  // Listening succeeds only if the sign-in has closed its own listener on this port. The probe
  // gives the port up again when it goes out of scope.
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, port);
}

// Returns the decoded value, so a value that is put back into a request target has to be encoded
// again.
QString param(const QUrl& url, const char* name) { return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded); }

TEST(GoogleSignIn, SiteIconIsAnswered204ThenTheCodeIsExchangedWithTheVerifier) {
  TokenEndpoint endpoint;
  Browser browser;
  RawReply icon, callback;
  browser.script = [&](const QUrl& url, quint16 port) {
    // The icon request comes first on purpose: it must be answered without ending the wait, or the
    // real callback after it would find no listener.
    icon = browserGet(port, "/favicon.ico");
    // The code is sent as "4%2F0Ab-c", becomes "4/0Ab-c" when the callback is parsed, and is
    // encoded again for the token form, where it is checked below.
    callback = browserGet(port, "/?state=" + QUrl::toPercentEncoding(param(url, "state")) + "&code=4%2F0Ab-c&scope=email");
  };
  const GoogleSignInSettings settings = settingsFor(endpoint);
  const Result<QString> result = runSignIn(settings, browser);
  ASSERT_TRUE(result.ok()) << result.error().toStdString();
  EXPECT_EQ(result.value(), "google-id-token");
  EXPECT_EQ(icon.status, 204);
  EXPECT_EQ(callback.status, 200);
  EXPECT_EQ(callback.headers.value("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(callback.body, successPage());

  // The authorization URL decodes back to what was sent.
  const QUrl& url = browser.authorization;
  EXPECT_TRUE(url.toString(QUrl::FullyEncoded).startsWith(settings.authorizationEndpoint + "?client_id="));
  // The port is taken from the URL's redirect_uri, which must be the address the listener really
  // uses, as the last check on this port confirms.
  const quint16 port = static_cast<quint16>(QUrl(param(url, "redirect_uri")).port());
  const QString redirectUri = QStringLiteral("http://127.0.0.1:%1").arg(port);
  EXPECT_EQ(param(url, "client_id"), settings.clientId);
  EXPECT_EQ(param(url, "redirect_uri"), redirectUri);
  EXPECT_EQ(param(url, "response_type"), "code");
  EXPECT_EQ(param(url, "scope"), "openid email profile");
  EXPECT_EQ(param(url, "state").size(), 22);
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");
  EXPECT_EQ(param(url, "prompt"), "select_account");
  EXPECT_EQ(param(url, "access_type"), "online");

  // The token request carries the verifier whose S256 challenge was sent, fields in order.
  ASSERT_EQ(endpoint.bodies().size(), 1);
  EXPECT_EQ(endpoint.contentTypes().value(0), "application/x-www-form-urlencoded");
  const QByteArray body = endpoint.bodies().value(0);
  QList<QPair<QString, QString>> fields;
  // Splitting before decoding is what keeps this correct: an encoded "&" or "=" inside a value
  // cannot be mistaken for a separator.
  for (const QByteArray& pair : body.split('&')) {
    const QList<QByteArray> kv = pair.split('=');
    fields.append({QString::fromUtf8(kv.value(0)), QString::fromUtf8(QByteArray::fromPercentEncoding(kv.value(1)))});
  }
  ASSERT_EQ(fields.size(), 6);
  const QStringList names{"code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fields[i].first, names[i]);
  EXPECT_EQ(fields[0].second, "4/0Ab-c");
  EXPECT_EQ(fields[1].second, settings.clientId);
  EXPECT_EQ(fields[2].second, settings.clientSecret);
  EXPECT_EQ(fields[3].second, redirectUri);
  EXPECT_EQ(fields[4].second, "authorization_code");
  EXPECT_EQ(fields[5].second.size(), 86);
  // This joins the two halves of PKCE. The verifier was sent only to the token endpoint, the
  // challenge only through the browser, and hashing the first must give the second.
  EXPECT_EQ(codeChallenge(fields[5].second), param(url, "code_challenge"));
  EXPECT_TRUE(portIsFree(port));
}

TEST(GoogleSignIn, FailuresRejectWithTheirTextAndShowTheRightPage) {
  struct Case {
    const char* name;
    QByteArray query;  // "STATE" becomes the state that was sent
    // Used only together with a tokenBody that is not empty.
    int tokenStatus;
    QByteArray tokenBody;
    QByteArray page;
    QString error;
  };
  // The page depends on the callback alone. Once a code has arrived the browser shows the success
  // page, even if the token endpoint then refuses, and that failure appears only in the result.
  const Case cases[] = {
      {"denied", "error=access_denied&state=STATE", 200, {}, failurePage("access_denied"),
       "Google sign-in failed: access_denied"},
      {"escaped", "error=%3Cimg%3E%26co&state=STATE", 200, {}, failurePage("<img>&co"), "Google sign-in failed: <img>&co"},
      {"token endpoint refuses", "code=c&state=STATE", 400, R"({"error":"invalid_grant"})", successPage(),
       R"(Token exchange failed (400 Bad Request): {"error":"invalid_grant"})"},
      {"no id_token", "code=c&state=STATE", 200, R"({"access_token":"a"})", successPage(), kNoIdToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenEndpoint endpoint;
    // The first two rows keep the endpoint's default reply, because their error already comes from
    // the callback.
    if (!c.tokenBody.isEmpty()) endpoint.script(c.tokenStatus, c.tokenBody);
    Browser browser;
    RawReply callback;
    quint16 port = 0;
    browser.script = [&](const QUrl& url, quint16 redirectPort) {
      port = redirectPort;
      QByteArray query = c.query;
      // The state is URL-safe text, so it can go into the query without further encoding.
      query.replace("STATE", param(url, "state").toLatin1());
      callback = browserGet(redirectPort, "/?" + query);
    };
    const Result<QString> result = runSignIn(settingsFor(endpoint), browser);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(callback.status, 200);
    EXPECT_EQ(callback.body, c.page);
    EXPECT_TRUE(portIsFree(port));
  }
}

TEST(GoogleSignIn, TimesOutAndFreesThePort) {
  TokenEndpoint endpoint;
  Browser browser;
  quint16 port = 0;
  RawReply icon;
  // The script sends only an icon request and never a callback. That request gets its 204 but must
  // not count as an answer, so the attempt still has to time out.
  browser.script = [&](const QUrl&, quint16 redirectPort) {
    port = redirectPort;
    icon = browserGet(redirectPort, "/favicon.ico");
  };
  GoogleSignInSettings settings = settingsFor(endpoint);
  settings.callbackDeadline = 400ms;
  QElapsedTimer clock;
  clock.start();
  const Result<QString> result = runSignIn(settings, browser);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Sign-in timed out — please try again");
  // The deadline is 400 ms, and 10 ms of slack is left for timer rounding. A much earlier end
  // would mean that something other than the deadline stopped the attempt.
  EXPECT_GE(clock.elapsed(), 390);
  EXPECT_EQ(icon.status, 204);
  EXPECT_TRUE(portIsFree(port));
  // Without a code there is nothing to exchange, so no token request may be made.
  EXPECT_TRUE(endpoint.bodies().isEmpty());
}

// Anyone on the machine can reach the listener's port; only the user's browser has the state.
// Callbacks from other accounts, and callbacks without this attempt's state (error reports
// included), change nothing: the user's own callback still completes the sign-in.
TEST(GoogleSignIn, CallbacksThatAreNotThisSignInsAreIgnoredAndTheUsersStillCompletes) {
  // Empty when requests can be sent from a second account, otherwise the reason why they cannot.
  const QString noOtherAccount = test::otherAccountUnavailable();
  struct Case {
    const char* name;
    QByteArray query;  // "STATE" becomes the state that was sent
    bool otherAccount;
    int status;  // 0: the connection is dropped unanswered
  } cases[] = {
      {"wrong state", "code=4%2Fevil&state=STATEx", false, 400},
      {"no state", "code=4%2Fevil", false, 400},
      {"error without state", "error=intruder%20text", false, 400},
      {"error with another state", "error=intruder%20text&state=not-it", false, 400},
      {"another account with the right state and a code", "code=4%2Fevil&state=STATE", true, 0},
      {"another account with the right state and an error", "error=intruder%20text&state=STATE", true, 0},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the rows that need a second account are left out. The others still run, and the skip is
    // reported after the loop so that it does not cut them off.
    if (c.otherAccount && !noOtherAccount.isEmpty()) {
      skipped = true;
      continue;
    }
    TokenEndpoint endpoint;
    Browser browser;
    QByteArray intruderRaw;
    // No row expects -1, so a script that never got as far as sending the foreign request cannot
    // pass by accident.
    int intruderStatus = -1;
    RawReply callback;
    browser.script = [&](const QUrl& url, quint16 port) {
      QByteArray query = c.query;
      query.replace("STATE", QUrl::toPercentEncoding(param(url, "state")));
      const QByteArray request = "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
      if (c.otherAccount) {
        intruderRaw = test::sendAsOtherAccount(port, request);
        intruderStatus = test::firstStatus(intruderRaw);
      } else {
        intruderStatus = browserGet(port, "/?" + query).status;
      }
      // Sent after the foreign request and with a different code. The sign-in can complete only if
      // the listener was still waiting, and the token request shows which of the two codes it
      // took.
      callback = browserGet(port, "/?state=" + QUrl::toPercentEncoding(param(url, "state")) + "&code=4%2Freal");
    };
    const Result<QString> result = runSignIn(settingsFor(endpoint), browser);
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    EXPECT_EQ(result.value(), "google-id-token");
    EXPECT_EQ(intruderStatus, c.status) << intruderRaw.constData();
    EXPECT_EQ(callback.status, 200);
    EXPECT_EQ(callback.body, successPage());
    // Exactly one exchange, and it begins with the user's code: "4%2Fevil" never reached the token
    // endpoint.
    ASSERT_EQ(endpoint.bodies().size(), 1);
    EXPECT_TRUE(endpoint.bodies().value(0).startsWith("code=4%2Freal&")) << endpoint.bodies().value(0).constData();
  }
  if (skipped) GTEST_SKIP() << "rows for another account: " << noOtherAccount.toStdString();
}

// The browser's command line is readable by every account: it carries only a one-time address
// of the listener, which redirects the user's own browser, once, to the authorization URL.
TEST(GoogleSignIn, TheBrowserIsOpenedOnAOneTimeAddressThatCarriesNoSecret) {
  TokenEndpoint endpoint;
  Browser browser;
  QByteArray intruderRaw;
  RawReply again;
  // A missing second account leaves out only the parts that need it, and the rest of the test
  // still runs.
  const bool otherAccount = test::otherAccountUnavailable().isEmpty();
  browser.beforeStart = [&](const QUrl& start) {
    // Another account that read the command line gets nothing from the address.
    if (otherAccount) {
      // This happens before the user's browser asks. If the foreign request used up the address,
      // the browser would get no redirect and the sign-in could not complete.
      intruderRaw = test::sendAsOtherAccount(static_cast<quint16>(start.port()),
                                             "GET " + start.path().toLatin1() + " HTTP/1.1\r\n\r\n");
    }
  };
  browser.script = [&](const QUrl& url, quint16 port) {
    // The second visit must come before the callback, because the callback ends the wait and
    // closes the listener. A 204 here therefore means that the address is used up, not that the
    // listener has gone.
    again = browserGet(browser.opened);
    browserGet(port, "/?code=c&state=" + QUrl::toPercentEncoding(param(url, "state")));
  };
  const Result<QString> result = runSignIn(settingsFor(endpoint), browser);
  ASSERT_TRUE(result.ok()) << result.error().toStdString();

  const QUrl& opened = browser.opened;
  EXPECT_EQ(opened.scheme(), "http");
  EXPECT_EQ(opened.host(), "127.0.0.1");
  EXPECT_FALSE(opened.hasQuery());
  // The 22 characters are the length that 16 random bytes have in unpadded base64.
  EXPECT_TRUE(QRegularExpression("^/start/[A-Za-z0-9_-]{22}$").match(opened.path()).hasMatch()) << opened.path().toStdString();
  const QString state = param(browser.authorization, "state");
  const QString challenge = param(browser.authorization, "code_challenge");
  ASSERT_EQ(state.size(), 22);
  ASSERT_EQ(challenge.size(), 43);
  // State and challenge first appear in the redirect, which goes only to the browser that asked
  // for it.
  EXPECT_FALSE(opened.toString().contains(state));
  EXPECT_FALSE(opened.toString().contains(challenge));
  // One listener serves both purposes: the port the browser is opened on is also the port of the
  // redirect URI.
  EXPECT_EQ(param(browser.authorization, "redirect_uri"), QStringLiteral("http://127.0.0.1:%1").arg(opened.port()));
  EXPECT_EQ(again.status, 204);  // used up
  EXPECT_TRUE(again.headers.value("location").isEmpty());
  // Not a single byte may come back, so the other account cannot even learn whether the path was
  // right.
  if (otherAccount) EXPECT_EQ(intruderRaw, QByteArray());
}

TEST(GoogleSignIn, AnIdleConnectionDoesNotHoldUpTheCallback) {
  TokenEndpoint endpoint;
  Browser browser;
  RawReply callback;
  browser.script = [&](const QUrl& url, quint16 port) {
    // A browser's speculative connection that never sends a request.
    QTcpSocket idle;
    // The socket stays connected until the script ends, so it is still open and silent while the
    // real callback is sent and answered.
    idle.connectToHost(QHostAddress::LocalHost, port);
    idle.waitForConnected(3000);
    callback = browserGet(port, "/?code=c&state=" + param(url, "state").toLatin1());
  };
  // The limit is cut to 5 seconds, so a listener that waits for the silent connection fails the
  // test quickly.
  const Result<QString> result = runSignIn(settingsFor(endpoint), browser, 5000);
  ASSERT_TRUE(result.ok()) << result.error().toStdString();
  EXPECT_EQ(callback.body, successPage());
}

TEST(GoogleSignIn, BrowserThatCannotOpenOrAMissingClientEndsTheAttempt) {
  TokenEndpoint endpoint;
  Browser browser;
  // No script is needed, because the browser thread is never started.
  browser.failToOpen = QStringLiteral("No application could open it");
  const Result<QString> unopened = runSignIn(settingsFor(endpoint), browser);
  ASSERT_FALSE(unopened.ok());
  EXPECT_EQ(unopened.error(), "No application could open it");
  // The listener was already open when the browser was asked for, so a failed opening has to close
  // it as well.
  EXPECT_TRUE(portIsFree(static_cast<quint16>(browser.opened.port())));

  // Each round blanks one of the two values, since a client id without its secret, or the reverse,
  // is as unusable as having neither.
  for (auto blank : {&GoogleSignInSettings::clientId, &GoogleSignInSettings::clientSecret}) {
    GoogleSignInSettings settings = settingsFor(endpoint);
    settings.*blank = QString();
    Browser unused;
    const Result<QString> result = runSignIn(settings, unused);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "not_configured");
    // The settings are checked before the browser is opened, so the user sees no page for an
    // attempt that cannot succeed.
    EXPECT_TRUE(unused.opened.isEmpty());
  }
}

TEST(GoogleSignIn, TransportFailureOfTheTokenRequestRejectsWithTheClientText) {
  TokenEndpoint endpoint;
  GoogleSignInSettings settings = settingsFor(endpoint);
  quint16 closedPort;
  {
    // Port 0 lets the system choose a free port. The server closes at the end of this block, so
    // connecting to that port afterwards is refused.
    QTcpServer s;
    ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
    closedPort = s.serverPort();
  }
  settings.tokenEndpoint = QStringLiteral("http://127.0.0.1:%1/token").arg(closedPort);
  Browser browser;
  browser.script = [&](const QUrl& url, quint16 port) { browserGet(port, "/?code=c&state=" + param(url, "state").toLatin1()); };
  const Result<QString> result = runSignIn(settings, browser);
  ASSERT_FALSE(result.ok());
  // The text of the network client is passed on as it is, without the "Token exchange failed"
  // prefix that an HTTP refusal gets.
  EXPECT_EQ(result.error(), "Connection refused");
}

// The same flow against the local services, whose stand-in checks the client secret, the
// redirect URI and the PKCE verifier; the browser follows the authorization URL's redirect.
TEST(GoogleSignIn, SignsInThroughTheLocalServicesStandIn) {
  // Declared before the host so that the directory is removed only after the host has been
  // destroyed.
  QTemporaryDir dir;
  localcloud::LocalCloudHost host;
  localcloud::LocalCloudSettings cloud{.dataDir = dir.path()};
  // With this set, the authorization address answers at once with a redirect, so no consent page
  // has to be filled in.
  cloud.oauthAutoApprove = true;
  cloud.profileEmail = QStringLiteral("ada@korvel.localhost");
  auto started = host.start(cloud);
  ASSERT_TRUE(started.ok()) << started.error().toStdString();

  setLocalOAuthClient(LocalOAuthClient{started->oauthClientId, started->oauthClientSecret, started->oauthAuthorizeUrl,
                                       started->oauthTokenUrl});
  const Result<GoogleSignInSettings> settings = googleSignInSettings();
  // The local client is a setting for the whole process. It is cleared before the next assertion,
  // which could end the test, so it cannot leak into later tests. The settings were already copied
  // out.
  setLocalOAuthClient(std::nullopt);
  ASSERT_TRUE(settings.ok());

  Browser browser;
  RawReply consent, callback;
  browser.script = [&](const QUrl& url, quint16) { std::tie(consent, callback) = followAuthorization(url); };
  const Result<QString> result = runSignIn(*settings, browser);
  ASSERT_TRUE(result.ok()) << result.error().toStdString();
  EXPECT_EQ(consent.status, 302);
  EXPECT_EQ(callback.body, successPage());
  // An ID token has three parts separated by dots, and the middle one holds the claims as
  // base64url JSON. The signature is not verified here.
  const QList<QByteArray> parts = result.value().toLatin1().split('.');
  ASSERT_EQ(parts.size(), 3);
  const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
  EXPECT_EQ(claims.value("email").toString(), "ada@korvel.localhost");
  // The audience must be the client that asked, which shows that the token was issued for this
  // client and not merely for this user.
  EXPECT_EQ(claims.value("aud").toString(), started->oauthClientId);
}

// The system opener of the app, acting as the browser: follows the authorization URL and its
// redirect on a thread of its own.
class FollowingBrowser : public Opener {
 public:
  ~FollowingBrowser() override {
    // Joining in the destructor body keeps the members alive until the thread has finished writing
    // to them.
    if (thread.joinable()) thread.join();
  }
  Result<void> openUrl(const QString& url) override {
    opened.append(url);
    // Assigning over a thread that is still joinable ends the program, so openUrl may be called
    // again only after the previous thread has been joined. The address is captured by value
    // because the caller's string may be gone before the thread reads it.
    thread = std::thread([this, url] {
      authorization = authorizationBehind(QUrl(url));
      shown = followAuthorization(authorization).second;
    });
    return {};
  }
  Result<void> openProgram(const QString&, const QStringList&) override { return fail(QStringLiteral("unused")); }

  QStringList opened;
  QUrl authorization;
  RawReply shown;
  std::thread thread;
};

TEST(GoogleSignInCommand, ResolvesWithTheIdTokenOrNotConfigured) {
  QTemporaryDir dir;
  localcloud::LocalCloudHost host;
  localcloud::LocalCloudSettings cloud{.dataDir = dir.path()};
  cloud.oauthAutoApprove = true;
  auto started = host.start(cloud);
  ASSERT_TRUE(started.ok()) << started.error().toStdString();

  test::TestApp app;
  auto browser = std::make_unique<FollowingBrowser>();
  // Ownership moves to the app on the next line, so this pointer is valid only while the app keeps
  // this opener.
  FollowingBrowser* seen = browser.get();
  app.services.opener = std::move(browser);
  CommandTable table;
  table.async<NoArgs>(QStringLiteral("google_oauth_sign_in"), googleOAuthSignInCommand);

  // The environment comes first in the lookup, so a client set on the developer's machine would
  // otherwise hide the unconfigured case.
  qunsetenv("GOOGLE_DESKTOP_OAUTH_CLIENT_ID");
  qunsetenv("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET");
  // A build that has its own client id is configured even with an empty environment, so the check
  // applies only to builds without one.
  if (!*build::kOAuthClientId) {
    const CommandResult unconfigured = test::invoke(table, app.ctx, "google_oauth_sign_in");
    ASSERT_FALSE(unconfigured.ok());
    EXPECT_EQ(unconfigured.error(), "not_configured");
    EXPECT_TRUE(seen->opened.isEmpty());
  }

  setLocalOAuthClient(LocalOAuthClient{started->oauthClientId, started->oauthClientSecret, started->oauthAuthorizeUrl,
                                       started->oauthTokenUrl});
  const CommandResult signedIn = test::invoke(table, app.ctx, "google_oauth_sign_in");
  setLocalOAuthClient(std::nullopt);
  ASSERT_TRUE(signedIn.ok()) << signedIn.error().toStdString();
  const QJsonObject result = signedIn.value().toObject();
  // The command returns an object with this one key, so nothing else from the token reply is
  // passed on.
  EXPECT_EQ(result.keys(), QStringList{"idToken"});
  EXPECT_EQ(result.value("idToken").toString().count(u'.'), 2);
  ASSERT_EQ(seen->opened.size(), 1);
  EXPECT_TRUE(seen->opened[0].startsWith("http://127.0.0.1:"));
  // The list of opened addresses was written on this thread and could be read above. The
  // authorization address and the page come from the browser thread, so they may be read only
  // after this join.
  if (seen->thread.joinable()) seen->thread.join();
  EXPECT_TRUE(seen->authorization.toString(QUrl::FullyEncoded).startsWith(started->oauthAuthorizeUrl + "?client_id="));
  EXPECT_EQ(seen->shown.body, successPage());
}

TEST(OAuthSettings, EnvironmentFirstThenBuildTimeForTheTwoNamesOnly) {
  const QByteArray id = "GOOGLE_DESKTOP_OAUTH_CLIENT_ID";
  const QByteArray secret = "GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET";
  qputenv(id, "env-client");
  qputenv(secret, "env-secret");
  // Set to show that the lookup is limited to its two names: this variable exists and still gives
  // nullopt.
  qputenv("OTHER_SETTING", "x");
  EXPECT_EQ(oauthConfigValue(id), "env-client");
  EXPECT_EQ(oauthConfigValue(secret), "env-secret");
  EXPECT_EQ(oauthConfigValue("OTHER_SETTING"), std::nullopt);
  const Result<GoogleSignInSettings> configured = googleSignInSettings();
  ASSERT_TRUE(configured.ok());
  EXPECT_EQ(configured->clientId, "env-client");
  EXPECT_TRUE(configured->authorizationEndpoint.startsWith("https://"));

  // Empty means unset: the build-time value is used, and with none there is no client.
  const std::optional<QString> builtIn =
      *build::kOAuthClientId ? std::optional<QString>(build::kOAuthClientId) : std::nullopt;
  // An empty variable must fall through to the build-time value just as a missing one does, which
  // is why the same expectation is repeated after the variable has been removed.
  qputenv(id, "");
  EXPECT_EQ(oauthConfigValue(id), builtIn);
  // The environment belongs to the whole process, so the values are removed before later tests can
  // see them.
  qunsetenv(id);
  qunsetenv(secret);
  qunsetenv("OTHER_SETTING");
  EXPECT_EQ(oauthConfigValue(id), builtIn);
  if (!builtIn) EXPECT_EQ(googleSignInSettings().error(), "not_configured");

  // A local client replaces the endpoints as well as the id and secret, so the token request goes
  // to the local services. The addresses here are only read back and never contacted.
  setLocalOAuthClient(LocalOAuthClient{"local-id", "local-secret", "http://127.0.0.1:1/auth", "http://127.0.0.1:1/token"});
  const Result<GoogleSignInSettings> local = googleSignInSettings();
  setLocalOAuthClient(std::nullopt);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->clientSecret, "local-secret");
  EXPECT_EQ(local->tokenEndpoint, "http://127.0.0.1:1/token");
}

}  // namespace
}  // namespace korvel::auth
