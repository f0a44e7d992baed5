// Who may use the running services: large bodies only from signed-in users, the sign-in page
// kept from other sites and (in the app) from other accounts, a bounded number of pending
// sign-ins per account, and account deletion and refresh-token expiry as the stored data shows them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "identity/accounts.h"
#include "cloud_fixture.h"
#include "oauth/oauth_service.h"
#include "store/database.h"
#include "support/other_account.h"

namespace localcloud::test {
namespace {

// Runs a server on a fresh temporary folder for each test and speaks raw HTTP to it on loopback.
// Tests chain replies: a sign-in yields an ID token for later requests, and a sign-in page yields
// a consent id, whose approval redirects with a code that the token endpoint exchanges. Requests
// normally come from the account running the test; asOtherAccount sends them as a second one.
// Where the effect lies in stored data, a test opens the database itself, which needs startCloud
// to have run first. The tests on a second account are skipped where none is available.
class LocalCloudAccess : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no server starts without a
  // folder to write in.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // The defaults admit no test origin and keep sign-in to the running account.
  // PendingSignInPagesAreCappedPerAccount passes false, since it needs a second account's pages to
  // be served.
  std::unique_ptr<ThreadedCloud> startCloud(QStringList testOrigins = {}, bool oauthThisAccountOnly = true) {
    return std::make_unique<ThreadedCloud>(LocalCloudSettings{
        .dataDir = dir_.path(), .testOrigins = testOrigins, .oauthThisAccountOnly = oauthThisAccountOnly});
  }
  // A second connection to the services' database, to see and age what they stored.
  std::unique_ptr<Database> database() {
    auto db = Database::open(dir_.filePath("localcloud.sqlite"));
    EXPECT_TRUE(db.ok());
    return std::move(*db);
  }
  // Counts the document at path and everything below it. The slash before the wildcard keeps out
  // siblings that share a prefix: for users/ab it counts users/ab/meetings/m1 but not users/abc.
  int documentsUnder(const QString& path) {
    auto db = database();
    QSqlQuery q = db->query();
    q.prepare("SELECT count(*) FROM documents WHERE path = ? OR path LIKE ?");
    q.addBindValue(path);
    q.addBindValue(path + "/%");
    EXPECT_TRUE(exec(q).ok());
    q.next();
    return q.value(0).toInt();
  }

  // The fixture outlives the test body, so a cloud held in a local variable is gone before this
  // folder is deleted.
  QTemporaryDir dir_;
};

TEST_F(LocalCloudAccess, ReadsALargeBodyOnlyFromASignedInUser) {
  auto cloud = startCloud();
  const QByteArray idToken = signIn(*cloud, "ada@example.com");
  ASSERT_FALSE(idToken.isEmpty());
  // The document is the user's own, named by the uid in the token, so the accepted case can end in
  // 200.
  const QString name = documentName("users/" + uidOf(idToken));
  const QByteArray body = QJsonDocument(QJsonObject{{"writes", QJsonArray{QJsonObject{{"update", QJsonObject{
      {"name", name}, {"fields", QJsonObject{{"text", QJsonObject{{"stringValue", QString(200000, 'x')}}}}}}}}}}})
                              .toJson(QJsonDocument::Compact);
  // Each authorization value is a whole header line with its line break, because it is pasted
  // straight into the head. The empty one adds nothing and leaves the head well formed.
  struct Case {
    const char* name;
    QByteArray authorization;
    int status;
  } cases[] = {
      {"no token", "", 401},
      {"a made-up token", "Authorization: Bearer abc.def.ghi\r\n", 401},
      {"the user's token", "Authorization: Bearer " + idToken + "\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the head goes out first: a refused client is answered without sending its body.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, cloud->port());
    ASSERT_TRUE(socket.waitForConnected(3000));
    // Content-Length gives the full size of over 200,000 bytes in all three cases, so the server
    // can tell from the head alone how much is to come.
    socket.write(withHost("POST /v1/projects/korvel-local/databases/(default)/documents:commit HTTP/1.1\r\n" +
                              c.authorization + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n",
                          cloud->port()));
    // In the 401 cases the promised body never arrives. A server that waited for it before
    // checking the token could not give the expected answer.
    if (c.status == 200) socket.write(body);
    const RawReply reply = readReply(socket);
    EXPECT_EQ(reply.status, c.status) << reply.body.constData();
  }
}

TEST_F(LocalCloudAccess, OtherSitesCanNeitherReadNorPostNorFrameTheSignInPage) {
  auto cloud = startCloud({"http://127.0.0.1:5173"});
  // The port is known only once the server runs, so its own origin has to be built here.
  const QByteArray own = "http://127.0.0.1:" + QByteArray::number(cloud->port());
  const AuthorizeRequest request = authorizeRequest(cloud->endpoints(), "ada");
  // An empty origin leaves the header out altogether, which is different from sending it with an
  // empty value.
  auto page = [&](const QByteArray& origin) {
    return exchange(cloud->port(), "GET /o/oauth2/v2/auth?" + request.query + " HTTP/1.1\r\n" +
                                       (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") + "\r\n");
  };
  struct Case {
    QByteArray origin;
    int status;
    QByteArray allowOrigin;
  } cases[] = {
      {"", 200, ""},
      {"app://localhost", 200, "app://localhost"},
      {"http://127.0.0.1:5173", 200, "http://127.0.0.1:5173"},  // a test origin, by setting only
      {"https://evil.example", 403, ""},
      {"http://127.0.0.1:5174", 403, ""},
  };
  // The two test origins differ only in their port, 5173 and 5174, so a match on the host alone
  // would wrongly let the second one in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.constData());
    const RawReply reply = page(c.origin);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers.value("access-control-allow-origin"), c.allowOrigin);
    // The consent id must be present exactly when the status is 200. A refused origin must not
    // find one in the error body either, since that id is what a decision is posted with.
    EXPECT_EQ(consentIdIn(reply.body).isEmpty(), c.status != 200);
  }

  const RawReply shown = page({});
  EXPECT_EQ(shown.headers.value("x-frame-options"), "DENY");
  EXPECT_TRUE(shown.headers.value("content-security-policy").contains("frame-ancestors 'none'"));
  EXPECT_EQ(shown.headers.value("cross-origin-resource-policy"), "same-origin");
  const QByteArray decision = form({{"consent", consentIdIn(shown.body)}, {"decision", "allow"}, {"name", "Ada"}, {"email", "ada@example.com"}});
  // The same decision is posted twice. The refusal must leave the consent pending, or the post
  // from the server's own origin below could not get its redirect.
  EXPECT_EQ(exchange(cloud->port(), post("/o/oauth2/v2/auth", decision, "Origin: https://evil.example\r\n")).status, 403);
  // The page's own form still goes through.
  const RawReply allowed = exchange(cloud->port(), post("/o/oauth2/v2/auth", decision, "Origin: " + own + "\r\n"));
  EXPECT_EQ(allowed.status, 302);
  EXPECT_TRUE(allowed.headers.value("location").contains("code="));
}

TEST_F(LocalCloudAccess, PendingSignInPagesAreCapped) {
  auto cloud = startCloud();
  QStringList consents;
  // The bound is inclusive, so this opens one page more than the cap. With a cap of 3, i would run
  // from 0 to 3, and the fourth page would push out page 0.
  for (int i = 0; i <= OAuthService::kMaxPending; ++i) {
    const AuthorizeRequest request = authorizeRequest(cloud->endpoints(), QString::number(i));
    consents << consentIdIn(exchange(cloud->port(), "GET /o/oauth2/v2/auth?" + request.query + " HTTP/1.1\r\n\r\n").body);
  }
  auto decide = [&](const QString& consent) {
    return exchange(cloud->port(), post("/o/oauth2/v2/auth", form({{"consent", consent}, {"decision", "allow"},
                                                                   {"name", "Ada"}, {"email", "ada@example.com"}})));
  };
  const RawReply oldest = decide(consents.first());
  EXPECT_EQ(oldest.status, 400);
  EXPECT_TRUE(oldest.body.contains("expired"));
  // The newest page still works, which shows that reaching the cap drops the oldest page and does
  // not refuse new ones.
  EXPECT_EQ(decide(consents.last()).status, 302);
}

// Requests of another local account, one connection each, closed after the reply.
QByteArray asOtherAccount(quint16 port, const QByteArray& request, int times = 1) {
  // The header goes in right after the request line. QByteArray::replace changes every match, so a
  // request must not carry the same text again in its body.
  QByteArray closing = request;
  closing.replace(" HTTP/1.1\r\n", " HTTP/1.1\r\nConnection: close\r\n");
  return korvel::test::sendAsOtherAccount(port, withHost(closing, port), times);
}

// In the app the services run as the user: another account on the machine can neither open the
// sign-in page, nor decide the user's, nor exchange the user's code (which stays good for the user).
TEST_F(LocalCloudAccess, InTheAppTheSignInServesOnlyTheUsersAccount) {
  if (const QString why = korvel::test::otherAccountUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  auto cloud = startCloud();
  const LocalCloudEndpoints& e = cloud->endpoints();
  const AuthorizeRequest request = authorizeRequest(e, "ada");
  const QByteArray pageRequest = "GET /o/oauth2/v2/auth?" + request.query + " HTTP/1.1\r\n\r\n";
  // The user opens the page first, so the other account's decision names a consent that really
  // exists and its 403 cannot come from an unknown id.
  const QString consent = consentIdIn(exchange(cloud->port(), pageRequest).body);
  ASSERT_FALSE(consent.isEmpty());
  const QByteArray decision = post("/o/oauth2/v2/auth", form({{"consent", consent}, {"decision", "allow"}, {"name", "Mallory"},
                                                             {"email", "mallory@example.com"}}));
  // Client id, secret, redirect and verifier are all the right ones for this request. The two
  // exchanges below therefore differ only in the account that sends them.
  auto exchangeCode = [&](const QString& code) {
    return post("/oauth2/token", form({{"code", code}, {"client_id", e.oauthClientId}, {"client_secret", e.oauthClientSecret},
                                       {"redirect_uri", request.redirect}, {"grant_type", "authorization_code"},
                                       {"code_verifier", request.verifier}}));
  };
  struct Case {
    const char* name;
    std::function<QByteArray()> request;
  };
  QString code;
  const Case beforeTheUserDecides[] = {
      {"the sign-in page", [&] { return pageRequest; }},
      {"a decision on the user's page", [&] { return decision; }},
  };
  // This has to run while the consent is still undecided; afterwards a refusal could also mean
  // that the page was used up.
  for (const Case& c : beforeTheUserDecides) {
    SCOPED_TRACE(c.name);
    const QByteArray raw = asOtherAccount(cloud->port(), c.request());
    EXPECT_EQ(korvel::test::firstStatus(raw), 403) << raw.constData();
    EXPECT_FALSE(raw.contains("code=")) << raw.constData();
    EXPECT_TRUE(consentIdIn(raw).isEmpty());
  }
  // The redirect also shows that the refused attempts above neither decided nor expired the user's
  // page.
  const RawReply decided = exchange(cloud->port(), post("/o/oauth2/v2/auth", form({{"consent", consent}, {"decision", "allow"},
                                                                                 {"name", "Ada"}, {"email", "ada@example.com"}})));
  ASSERT_EQ(decided.status, 302) << decided.body.constData();
  // The code travels in the query of the redirect address. FullyDecoded undoes percent-encoding
  // there, so exchangeCode gets the plain value.
  code = QUrlQuery(QUrl(QString::fromUtf8(decided.headers.value("location")))).queryItemValue("code", QUrl::FullyDecoded);
  // The other account tries first on purpose: if its refused attempt used up the code, the user's
  // exchange just after it would fail.
  const QByteArray stolen = asOtherAccount(cloud->port(), exchangeCode(code));
  EXPECT_EQ(korvel::test::firstStatus(stolen), 403) << stolen.constData();
  EXPECT_FALSE(stolen.contains("id_token"));
  const RawReply token = exchange(cloud->port(), exchangeCode(code));
  ASSERT_EQ(token.status, 200) << token.body.constData();
  const auto claims = jwt::decode(token.json().value("id_token").toString().toUtf8());
  ASSERT_TRUE(claims.ok());
  // The other account's decision carried a different address, so this claim shows whose decision
  // the token was issued for.
  EXPECT_EQ(claims->claims.value("email").toString(), "ada@example.com");
}

// A server for several accounts (the standalone one): another account opening page after page
// expires only its own pages, never the user's.
TEST_F(LocalCloudAccess, PendingSignInPagesAreCappedPerAccount) {
  if (const QString why = korvel::test::otherAccountUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  auto cloud = startCloud({}, false);
  const AuthorizeRequest request = authorizeRequest(cloud->endpoints(), "ada");
  const QByteArray pageRequest = "GET /o/oauth2/v2/auth?" + request.query + " HTTP/1.1\r\n\r\n";
  // The user's page is opened before the flood, which makes it the oldest of all. A cap shared
  // between accounts would expire it first.
  const QString users = consentIdIn(exchange(cloud->port(), pageRequest).body);
  ASSERT_FALSE(users.isEmpty());
  // Eight pages beyond the cap, so the other account's first eight must expire and its newest
  // kMaxPending stay pending.
  const QByteArray flood = asOtherAccount(cloud->port(), pageRequest, OAuthService::kMaxPending + 8);
  QStringList theirs;
  // All replies come back in one byte array. Each page is expected to yield one line with a
  // consent id, so the ids are collected line by line, in the order the pages were opened.
  for (const QByteArray& reply : flood.split('\n'))
    if (const QString id = consentIdIn(reply); !id.isEmpty()) theirs << id;
  ASSERT_EQ(theirs.size(), OAuthService::kMaxPending + 8);
  auto decide = [&](const QString& consent) {
    return exchange(cloud->port(), post("/o/oauth2/v2/auth", form({{"consent", consent}, {"decision", "allow"},
                                                                   {"name", "Ada"}, {"email", "ada@example.com"}})));
  };
  const RawReply user = decide(users);
  EXPECT_EQ(user.status, 302) << user.body.constData();
  EXPECT_TRUE(user.headers.value("location").contains("code="));
  EXPECT_EQ(decide(theirs.first()).status, 400);  // beyond their own cap
  // Decide posts from the test's own account even for the other account's consents. In this mode
  // the outcome depends on whether the page is still pending, not on who opened it.
  EXPECT_EQ(decide(theirs.last()).status, 302);
}

TEST_F(LocalCloudAccess, DeletingAnAccountRemovesItsDocuments) {
  auto cloud = startCloud();
  struct Case {
    const char* name;
    std::function<RawReply(const QByteArray& idToken)> remove;
  } cases[] = {
      {"the SDK's user.delete()", [&](const QByteArray& idToken) {
         return exchange(cloud->port(), post("/identitytoolkit.googleapis.com/v1/accounts:delete?key=k",
                                             QJsonDocument(QJsonObject{{"idToken", QString::fromLatin1(idToken)}}).toJson()));
       }},
      {"the deleteMyAccount callable", [&](const QByteArray& idToken) { return call(*cloud, idToken, "deleteMyAccount", {}); }},
  };
  const QByteArray bob = signIn(*cloud, "bob@example.com");
  const QString bobHome = "users/" + uidOf(bob);
  // Writes three documents in one commit: the home, a meeting and a segment below it. The nesting
  // matters, since a deletion that removed only the home document would leave two behind.
  auto writeHome = [&](const QByteArray& idToken, const QString& home) {
    QJsonArray writes;
    for (const QString& path : {home, home + "/meetings/m1", home + "/meetings/m1/segments/s-0"})
      writes.append(QJsonObject{{"update", QJsonObject{{"name", documentName(path)}, {"fields", QJsonObject{}}}}});
    return firestore(*cloud, idToken, "commit", QJsonObject{{"writes", writes}}).status;
  };
  // Bob's documents are the control. They are written once and must still number three after each
  // of Ada's deletions.
  ASSERT_EQ(writeHome(bob, bobHome), 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round deleted the account, so each round signs in anew and takes the uid from
    // the new token.
    const QByteArray ada = signIn(*cloud, "ada@example.com");
    const QString home = "users/" + uidOf(ada);
    ASSERT_EQ(writeHome(ada, home), 200);
    // Without this check, the zero after the removal could also mean that nothing had been stored.
    ASSERT_EQ(documentsUnder(home), 3);
    const RawReply removed = c.remove(ada);
    EXPECT_EQ(removed.status, 200) << removed.body.constData();
    EXPECT_EQ(documentsUnder(home), 0);
    EXPECT_EQ(documentsUnder(bobHome), 3);
  }
}

TEST_F(LocalCloudAccess, RefreshTokensExpire) {
  auto cloud = startCloud();
  const QJsonObject signedIn = signInReply(*cloud, "ada@example.com");
  const QByteArray refreshToken = signedIn.value("refreshToken").toString().toUtf8();
  ASSERT_FALSE(refreshToken.isEmpty());
  constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
  struct Case {
    const char* name;
    qint64 ageMs;
    int status;
  } cases[] = {
      {"fresh", 0, 200},
      {"a day short of its lifetime", Accounts::kRefreshTokenLifetimeMs - kDayMs, 200},
      {"at its lifetime", Accounts::kRefreshTokenLifetimeMs, 400},
      {"long expired", 10 * Accounts::kRefreshTokenLifetimeMs, 400},
  };
  // Time passes between ageing the token and sending it, so its real age is slightly above ageMs.
  // The accepted case keeps a whole day of margin, while the case at the exact lifetime can only
  // end up past it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block closes this connection before the request goes out. The query is declared
      // after db and so destroyed before it, as Qt wants.
      auto db = database();
      QSqlQuery age = db->query();
      // There is no WHERE clause because the test signs in once; with more users it would age
      // everyone's tokens.
      age.prepare("UPDATE refresh_tokens SET created_ms = ?");
      age.addBindValue(QDateTime::currentMSecsSinceEpoch() - c.ageMs);
      ASSERT_TRUE(exec(age).ok());
    }
    // The same refresh token is sent in every round, so a successful refresh must not use it up.
    const RawReply reply = exchange(cloud->port(), post("/securetoken.googleapis.com/v1/token?key=k",
                                                         form({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}),
                                                         "Content-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_EQ(reply.status, c.status) << reply.body.constData();
    if (c.status != 200) EXPECT_TRUE(reply.body.contains("INVALID_REFRESH_TOKEN")) << reply.body.constData();
  }
}

}  // namespace
}  // namespace localcloud::test
