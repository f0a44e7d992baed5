// The in-process host: own thread, any free port, addresses for the page, state kept in the
// data folder across restarts.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "server/local_cloud_host.h"
#include "server_fixture.h"

namespace localcloud::test {
namespace {

// Starts LocalCloudHost inside the test process on temporary folders and checks the endpoints that
// start returns, then uses their port for raw HTTP requests. What must outlast a host lives in its
// data folder, so the restart test runs two hosts in turn on one folder, while the port test runs
// two at once on separate folders. The last test takes the opposite direction: endpointsAtUrl
// rebuilds the endpoints from an address, and the result must equal what the running host
// reported.
TEST(LocalCloudHost, StartsOnAFreePortAndReportsItsAddresses) {
  QTemporaryDir dir;
  LocalCloudHost host;
  // No port is set, so the host picks one, and the expected addresses below are built from the
  // port it reports.
  auto started = host.start(LocalCloudSettings{.dataDir = dir.path()});
  ASSERT_TRUE(started.ok()) << started.error().toStdString();
  const LocalCloudEndpoints& e = *started;
  ASSERT_NE(e.port, 0);
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(e.port);
  EXPECT_EQ(e.baseUrl, base);
  EXPECT_EQ(e.authEmulatorUrl, base);
  EXPECT_EQ(e.firestoreHost, "127.0.0.1");
  EXPECT_EQ(e.functionsPort, e.port);
  EXPECT_EQ(e.oauthAuthorizeUrl, base + "/o/oauth2/v2/auth");
  EXPECT_EQ(e.oauthTokenUrl, base + "/oauth2/token");
  EXPECT_EQ(e.proxyUrl, base + "/aiProxy");
  EXPECT_TRUE(e.liveUrl.startsWith(QStringLiteral("ws://127.0.0.1:%1/ws/").arg(e.port)));
  EXPECT_FALSE(e.oauthClientSecret.isEmpty());
  // The page configuration is what the page gets to see, so the client secret may be in the
  // endpoints but not in there.
  EXPECT_FALSE(e.toPageConfig().contains("oauthClientSecret"));

  // Loopback only, and every answer is readable cross-origin.
  const RawReply reply = exchange(e.port, "GET /nothing-here HTTP/1.1\r\nOrigin: app://localhost\r\n\r\n");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.headers.value("access-control-allow-origin"), "app://localhost");

  // Secrets are owner-only files.
  EXPECT_EQ(QFile(dir.filePath("localcloud-secret.key")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  EXPECT_EQ(QFile(dir.filePath("oauth-client-secret")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(LocalCloudHost, TokensAndSecretsSurviveARestart) {
  QTemporaryDir dir;
  QByteArray token;
  QString clientSecret;
  {
    // This host lives only in the inner block, so it is destroyed before the second one starts on
    // the same folder.
    LocalCloudHost host;
    auto started = host.start(LocalCloudSettings{.dataDir = dir.path()});
    ASSERT_TRUE(started.ok());
    clientSecret = started->oauthClientSecret;
    // The token is issued through a separate TokenVerifier on the same folder, for a uid that
    // never signed up. Nothing but the stored key links it to the restarted host.
    token = TokenVerifier::open(dir.path(), "korvel-local").value()->issueIdToken(Identity{.uid = "u1", .email = "a@b.c"});
  }
  LocalCloudHost again;
  auto restarted = again.start(LocalCloudSettings{.dataDir = dir.path()});
  ASSERT_TRUE(restarted.ok());
  EXPECT_EQ(restarted->oauthClientSecret, clientSecret);
  const QByteArray body = R"({"documents":["projects/korvel-local/databases/(default)/documents/users/u1"]})";
  const RawReply reply = exchange(restarted->port, post("/v1/projects/korvel-local/databases/(default)/documents:batchGet",
                                                        body, "Authorization: Bearer " + token + "\r\n"));
  // The signature still holds after the restart; only the account is unknown here.
  EXPECT_EQ(reply.status, 401);
  // The status alone proves little, as a bad signature would also be refused. The message shows
  // that the check got past the signature to the account lookup.
  EXPECT_TRUE(reply.body.contains("no longer exists")) << reply.body.constData();
}

TEST(LocalCloudHost, ReportsAPortInUse) {
  QTemporaryDir dir, other;
  LocalCloudHost first;
  auto started = first.start(LocalCloudSettings{.dataDir = dir.path()});
  ASSERT_TRUE(started.ok());
  LocalCloudHost second;
  // The second host gets its own folder, so the port is the only thing the two can clash over.
  auto clash = second.start(LocalCloudSettings{.dataDir = other.path(), .port = started->port});
  ASSERT_FALSE(clash.ok());
  EXPECT_TRUE(clash.error().contains(QString::number(started->port))) << clash.error().toStdString();
}

// An app pointed at a standalone instance builds the same addresses the instance reports.
TEST(LocalCloudHost, AStandaloneInstanceIsReachedOnlyOnLoopback) {
  QTemporaryDir dir;
  LocalCloudHost host;
  auto started = host.start(LocalCloudSettings{.dataDir = dir.path()});
  ASSERT_TRUE(started.ok());
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(started->port);
  for (const QString& url : {base, base + "/", QStringLiteral("http://localhost:%1").arg(started->port)}) {
    // The client secret cannot be derived from an address, so the caller has to supply it in the
    // settings.
    auto external = endpointsAtUrl(url, LocalCloudSettings{.oauthClientSecret = started->oauthClientSecret});
    ASSERT_TRUE(external.ok()) << url.toStdString() << ": " << external.error().toStdString();
    EXPECT_EQ(external->toPageConfig(), started->toPageConfig()) << url.toStdString();
    EXPECT_EQ(external->oauthClientSecret, started->oauthClientSecret);
  }
  for (const char* url : {"http://192.0.2.7:8080", "http://[::1]:8080", "https://127.0.0.1:8080", "http://127.0.0.1",
                          "http://127.0.0.1:8080/base", "http://user@127.0.0.1:8080", "http://127.0.0.1.example.com:80",
                          "127.0.0.1:8080", "", "http://127.0.0.1:8080?x=1"}) {
    auto refused = endpointsAtUrl(QString::fromUtf8(url), LocalCloudSettings{});
    EXPECT_FALSE(refused.ok()) << url;
  }
}

}  // namespace
}  // namespace localcloud::test
