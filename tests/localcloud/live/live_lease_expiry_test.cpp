// A connection whose lease runs out is told to go away first, then closed.
#include <gtest/gtest.h>

#include <QDateTime>

#include "live/live_session.h"
#include "live_client.h"
#include "server/http_server.h"

namespace localcloud::test {
namespace {

// Puts a LiveSession straight on a bare HttpServer, so the test itself picks the lease's expiry
// and how long before it the warning is due. After setup the client waits for a second message,
// which must be the goAway, and then for the close. Both moments are checked against the expiry.
TEST(LiveLeaseExpiry, GoAwayComesBeforeTheLeaseEndsAndTheSocketClosesAtTheEnd) {
  HttpServer server;
  auto pool = std::make_shared<live::DecoderPool>(live::SpeechModelPaths::installed());
  constexpr qint64 kLeadMs = 1500;
  // With a lead of 1500 ms the lease lasts 2000 ms, so the goAway is due about 500 ms from here.
  const qint64 lifetimeMs = kLeadMs + 500;
  LiveLease lease;
  lease.leaseId = "lease-1";
  lease.token = "token-1";
  lease.expiresAtMs = QDateTime::currentMSecsSinceEpoch() + lifetimeMs;
  server.addWebSocketRoute("/live", [&](QWebSocket* socket) { new live::LiveSession(socket, lease, pool, &server, kLeadMs); });
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

  LiveClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(server.port())));
  ASSERT_TRUE(client.waitOpen());
  ASSERT_TRUE(client.setUp());
  ASSERT_TRUE(korvel::test::waitUntil([&] { return client.messages.size() > 1 || client.closed; }, 5000));
  const QJsonObject goAway = client.messages.at(1).value("goAway").toObject();
  const qint64 goAwayAt = QDateTime::currentMSecsSinceEpoch();
  EXPECT_TRUE(goAway.value("timeLeft").toString().endsWith('s')) << QJsonDocument(client.messages.at(1)).toJson().toStdString();
  EXPECT_FALSE(client.closed);

  ASSERT_TRUE(korvel::test::waitUntil([&] { return client.closed; }, lifetimeMs + 5000));
  EXPECT_GE(QDateTime::currentMSecsSinceEpoch(), lease.expiresAtMs - 50);
  // goAwayAt is taken only once the wait has returned, so the gap can measure short; 1200 ms is
  // enough.
  EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - goAwayAt, kLeadMs - 300);
  EXPECT_TRUE(client.closeReason.contains("expired"));
}

}  // namespace
}  // namespace localcloud::test
