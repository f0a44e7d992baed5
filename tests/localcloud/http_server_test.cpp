// The HTTP layer: CORS on every reply, streaming, keep-alive, WebSocket routing, bad input.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebSocket>
#include <atomic>

#include "server_fixture.h"
#include "support/event_loop.h"

namespace localcloud::test {
namespace {

// The echo route joins body, query item q and bearer token with "|", so one string shows all
// three; whatever is absent leaves its place empty, as in "fast||".
void setupRoutes(HttpServer& server) {
  server.addRoute("POST", "/echo", [](const HttpRequest& req, std::shared_ptr<HttpResponder> res) {
    res->respond(200, "text/plain", req.body + "|" + req.query.queryItemValue("q").toUtf8() + "|" + req.bearerToken());
  });
  server.addRoute("GET", "/fails", [](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
    res->respondError(403, "nope");
  });
  // Returns without answering or keeping the responder, so its reference is simply dropped. The
  // client must still get a reply, which EveryReplyCarriesAllowOrigin expects to be a 500.
  server.addRoute("GET", "/forgotten", [](const HttpRequest&, std::shared_ptr<HttpResponder>) {});
  server.addRoute("GET", "/stream", [](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
    res->beginStream(200, "text/event-stream");
    res->writeChunk("data: one\n\n");
    // The rest arrives later, from the event loop, as a real upstream would.
    QTimer::singleShot(20, res.get(), [res] {
      // The lambda's copy of res keeps the responder alive after the handler has returned; without
      // it this stream would end like the forgotten route.
      res->writeChunk("data: two\n\n");
      res->endStream();
    });
  });
  server.addRoute("GET", "/slow", [](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
    // The delay leaves time for a later request on the same connection to be ready first, which
    // the pipelining test depends on.
    QTimer::singleShot(30, res.get(), [res] { res->respond(200, "text/plain", "slow"); });
  });
  // The preflight test sends OPTIONS to a path under this prefix and expects 204, not this
  // handler's 200, so preflights have to be answered before routes are considered.
  server.addPrefixRoute("*", "/v1/projects/", [](const HttpRequest& req, std::shared_ptr<HttpResponder> res) {
    res->respond(200, "text/plain", "prefix " + req.path.toUtf8());
  });
  server.addWebSocketRoute("/ws/echo", [](QWebSocket* socket) {
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [socket](const QString& text) { socket->sendTextMessage("echo " + text); });
    // The signal comes from the socket itself, so deletion has to wait until control is back in
    // the event loop.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  });
}

TEST(HttpServer, PreflightEchoesOriginAndRequestedHeaders) {
  ThreadedServer server(setupRoutes);
  const RawReply reply = exchange(server.port(),
                                  "OPTIONS /v1/projects/p/databases/(default)/documents:commit HTTP/1.1\r\n"
                                  "Origin: app://localhost\r\nAccess-Control-Request-Method: POST\r\n"
                                  "Access-Control-Request-Headers: authorization,content-type\r\n\r\n");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, 204);
  // The origin and the header list must come back as sent, because the browser compares them with
  // the page and the call it is about to make.
  EXPECT_EQ(reply.headers.value("access-control-allow-origin"), "app://localhost");
  EXPECT_EQ(reply.headers.value("access-control-allow-headers"), "authorization,content-type");
  EXPECT_TRUE(reply.headers.value("access-control-allow-methods").contains("POST"));
  EXPECT_FALSE(reply.headers.value("access-control-max-age").isEmpty());
}

TEST(HttpServer, EveryReplyCarriesAllowOrigin) {
  ThreadedServer server(setupRoutes);
  struct Case {
    QByteArray request;
    // The statuses cover each way a reply can arise: a route's own answer, a route's error, no
    // such path (404), a known path with another method (405), a responder dropped unanswered
    // (500) and a stream. An error without the CORS header would reach the page only as an opaque
    // network failure.
    int status;
  } cases[] = {
      {post("/echo?q=hi", "body", "Origin: app://localhost\r\nAuthorization: Bearer tok\r\n"), 200},
      {"GET /fails HTTP/1.1\r\nOrigin: app://localhost\r\n\r\n", 403},
      {"GET /missing HTTP/1.1\r\nOrigin: app://localhost\r\n\r\n", 404},
      {"DELETE /echo HTTP/1.1\r\nOrigin: app://localhost\r\n\r\n", 405},
      {"GET /forgotten HTTP/1.1\r\nOrigin: app://localhost\r\n\r\n", 500},
      {"GET /stream HTTP/1.1\r\nOrigin: app://localhost\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    const RawReply reply = exchange(server.port(), c.request);
    ASSERT_TRUE(reply.ok) << c.request.constData();
    EXPECT_EQ(reply.status, c.status) << c.request.constData();
    EXPECT_EQ(reply.headers.value("access-control-allow-origin"), "app://localhost") << c.request.constData();
  }
  EXPECT_EQ(exchange(server.port(), post("/echo?q=hi", "body", "Authorization: Bearer tok\r\n")).body, "body|hi|tok");
  const RawReply error = exchange(server.port(), "GET /fails HTTP/1.1\r\n\r\n");
  // A request that names no Origin gets no CORS header back, on errors as well.
  EXPECT_FALSE(error.headers.contains("access-control-allow-origin"));
  EXPECT_EQ(error.json()["error"].toObject()["status"].toString(), "PERMISSION_DENIED");
}

TEST(HttpServer, StreamsChunksAndKeepsTheConnection) {
  ThreadedServer server(setupRoutes);
  // One socket serves both requests, so the second reply can be read only if the stream was
  // properly terminated and left no stray bytes behind.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  socket.write(withHost("GET /stream HTTP/1.1\r\n\r\n", server.port()));
  const RawReply first = readReply(socket);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.headers.value("content-type"), "text/event-stream");
  // Comparing the list and not the joined body shows that each writeChunk call arrives as a chunk
  // of its own.
  EXPECT_EQ(first.chunks, (QList<QByteArray>{"data: one\n\n", "data: two\n\n"}));
  // Same connection, next request; the prefix route sees the decoded path.
  socket.write(withHost(post("/v1/projects/p/databases/(default)/documents:runQuery", "{}"), server.port()));
  const RawReply second = readReply(socket);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.body, "prefix /v1/projects/p/databases/(default)/documents:runQuery");
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  ThreadedServer server(setupRoutes);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  // All three requests leave in one write. The echo could answer at once while the first slow
  // route takes 30 ms, so its reply has to be held back until the one before it is out.
  socket.write(withHost("GET /slow HTTP/1.1\r\n\r\n" + post("/echo", "fast") + "GET /slow HTTP/1.1\r\n\r\n", server.port()));
  EXPECT_EQ(readReply(socket).body, "slow");
  EXPECT_EQ(readReply(socket).body, "fast||");
  EXPECT_EQ(readReply(socket).body, "slow");
}

TEST(HttpServer, BodyArrivingInPiecesIsAssembled) {
  ThreadedServer server(setupRoutes);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  // Announces ten bytes but sends five, so the server has to keep the request open until the rest
  // arrives.
  socket.write(withHost("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", server.port()));
  // Pushes the first half out before the sleep; no event loop runs during it, so the halves could
  // otherwise leave together and the split would go untested.
  socket.flush();
  QThread::msleep(50);
  socket.write("56789");
  const RawReply reply = readReply(socket);
  EXPECT_EQ(reply.body, "0123456789||");
}

TEST(HttpServer, MalformedRequestsGetClearErrors) {
  ThreadedServer server(setupRoutes);
  // The 413 and 411 cases are decided from the headers: the huge length is refused though no body
  // follows it, and a chunked body is refused because it declares no length.
  struct Case {
    QByteArray request;
    int status;
  } cases[] = {
      {"NONSENSE\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"GET /ws/other HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 404},
  };
  for (const Case& c : cases) {
    const RawReply reply = exchange(server.port(), c.request);
    EXPECT_EQ(reply.status, c.status) << c.request.constData();
    EXPECT_FALSE(reply.headers.contains("access-control-allow-origin"));
  }
}

// A page of another site, or one that reached the port through a rebound DNS name, can neither
// read an answer nor make a route run; the app's page and plain clients can.
TEST(HttpServer, ServesOnlyTheAppsOriginAndItsOwnHostNames) {
  // Atomic because the route runs on the server's thread while the test reads the count. Declared
  // before the server, so it outlives the route that captures it by reference.
  std::atomic<int> calls = 0;
  ThreadedServer server([&](HttpServer& s) {
    s.addRoute("POST", "/act", [&](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
      ++calls;
      res->respond(200, "text/plain", "done");
    });
  });
  // The port is known only once the server is up, so the table that spells it into Host and Origin
  // is built after that.
  const QByteArray port = QByteArray::number(server.port());
  struct Case {
    const char* name;
    // Extra request headers for the case. Host and Origin are judged separately: a rebound name is
    // refused even when no Origin is sent, and a loopback Host must also carry the server's own
    // port.
    QByteArray headers;
    int status;
    QByteArray allowOrigin;  // empty: none sent
  } cases[] = {
      {"the app's page", "Origin: app://localhost\r\n", 200, "app://localhost"},
      {"no Origin (the backend, curl)", "", 200, ""},
      {"its own sign-in page", "Origin: http://127.0.0.1:" + port + "\r\n", 200, ""},
      {"localhost by name", "Host: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", 200, ""},
      {"IPv6 loopback", "Host: [::1]:" + port + "\r\n", 200, ""},
      {"another site", "Origin: https://evil.example\r\n", 403, ""},
      {"a sandboxed frame", "Origin: null\r\n", 403, ""},
      {"another local port", "Origin: http://127.0.0.1:1\r\n", 403, ""},
      {"a rebound DNS name", "Host: evil.example:" + port + "\r\nOrigin: http://evil.example:" + port + "\r\n", 403, ""},
      {"a rebound DNS name, no Origin", "Host: evil.example:" + port + "\r\n", 403, ""},
      {"loopback on another port", "Host: 127.0.0.1:1\r\n", 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on across the cases, so only its increase belongs to this one.
    const int before = calls;
    const RawReply reply = exchange(server.port(), post("/act", "x", c.headers));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, c.status);
    // A missing header reads as an empty value, which is how the cases with an empty allowOrigin
    // match. The server's own page gets 200 without the header because a same-origin page doesn't
    // need it.
    EXPECT_EQ(reply.headers.value("access-control-allow-origin"), c.allowOrigin);
    // The status alone wouldn't show whether the route had already run before the refusal.
    EXPECT_EQ(calls - before, c.status == 200 ? 1 : 0);
  }
  // HTTP/1.1 requires a Host header, so its absence is a malformed request (400) and not a refused
  // one (403).
  const RawReply noHost = exchangeExactly(server.port(), "POST /act HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(noHost.status, 400);

  // Preflights: only the app's page is told it may call, private network included.
  auto preflight = [&](const QByteArray& origin) {
    // The last header is how a browser asks whether a page may call into a private network; the
    // reply has to grant that separately from the origin.
    return exchange(server.port(), "OPTIONS /act HTTP/1.1\r\nOrigin: " + origin + "\r\nAccess-Control-Request-Method: POST\r\n"
                                   "Access-Control-Request-Headers: authorization\r\nAccess-Control-Request-Private-Network: true\r\n\r\n");
  };
  const RawReply app = preflight("app://localhost");
  EXPECT_EQ(app.status, 204);
  EXPECT_EQ(app.headers.value("access-control-allow-origin"), "app://localhost");
  EXPECT_EQ(app.headers.value("access-control-allow-private-network"), "true");
  const RawReply other = preflight("https://evil.example");
  EXPECT_EQ(other.status, 403);
  EXPECT_FALSE(other.headers.contains("access-control-allow-origin"));
  EXPECT_FALSE(other.headers.contains("access-control-allow-private-network"));
}

// A large body is read only once the check passes; a refused client is answered from the head.
TEST(HttpServer, AsksBeforeReadingALargeBody) {
  ThreadedServer server([](HttpServer& s) {
    setupRoutes(s);
    // The check is given the request before its body has been read, so it can decide only on the
    // head, here the bearer token.
    s.setLargeBodyCheck([](const HttpRequest& head) { return head.bearerToken() == "good"; });
  });
  // One byte over the limit is the smallest body that brings the check into play.
  const QByteArray large(HttpServer::kMaxAnonymousBodyBytes + 1, 'b');
  auto head = [&](const QByteArray& token) {
    return withHost("POST /echo HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + QByteArray::number(large.size()) + "\r\n\r\n", server.port());
  };
  QTcpSocket refused;
  refused.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(refused.waitForConnected(3000));
  // Only the head is sent, so a 401 arriving at all shows that the server didn't wait for the
  // announced body.
  refused.write(head("bad"));
  const RawReply no = readReply(refused);
  EXPECT_EQ(no.status, 401);
  EXPECT_EQ(no.json()["error"].toObject()["status"].toString(), "UNAUTHENTICATED");

  QTcpSocket accepted;
  accepted.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(accepted.waitForConnected(3000));
  accepted.write(head("good"));
  // The interim 100 is a reply of its own and has to be read before the final one. The client
  // sends the body only after it, as Expect: 100-continue asks.
  EXPECT_EQ(readReply(accepted, true).status, 100);
  accepted.write(large);
  const RawReply yes = readReply(accepted);
  EXPECT_EQ(yes.status, 200);
  EXPECT_EQ(yes.body, large + "||good");

  // This request has no token and would fail the check, yet it passes because its body is under
  // the limit.
  EXPECT_EQ(exchange(server.port(), post("/echo", "small")).body, "small||");
}

TEST(HttpServer, RefusesConnectionsBeyondTheCapUntilOneCloses) {
  ThreadedServer server(setupRoutes);
  // The sockets must stay in this vector, since destroying one closes its connection and frees a
  // place. They are held by pointer because a QTcpSocket can't be moved when the vector grows.
  std::vector<std::unique_ptr<QTcpSocket>> open;
  for (int i = 0; i < HttpServer::kMaxConnections; ++i) {
    open.push_back(std::make_unique<QTcpSocket>());
    open.back()->connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(open.back()->waitForConnected(3000)) << i;
  }
  // One connection more than the cap is told so with a 503 instead of being left hanging.
  EXPECT_EQ(exchange(server.port(), "GET /slow HTTP/1.1\r\n\r\n").status, 503);
  open.back()->write(withHost("GET /slow HTTP/1.1\r\n\r\n", server.port()));
  EXPECT_EQ(readReply(*open.back()).body, "slow");  // the ones inside are served

  open.front()->disconnectFromHost();
  open.erase(open.begin());
  int status = 0;
  // The server notices the closed connection in its own time, so a 503 may still come at first.
  // Fifty attempts with 20 ms between them allow about a second for the place to be freed.
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    status = exchange(server.port(), "GET /slow HTTP/1.1\r\n\r\n").status;
    if (status != 200) QThread::msleep(20);
  }
  EXPECT_EQ(status, 200);
}

TEST(HttpServer, WebSocketsRefuseOtherOriginsAndOversizedMessages) {
  ThreadedServer server(setupRoutes);
  const QString url = QStringLiteral("ws://127.0.0.1:%1/ws/echo").arg(server.port());
  struct Case {
    const char* name;
    QString origin;
    // The route puts "echo " in front, five characters, so a message five short of the limit makes
    // a reply of exactly the limit. One byte over the limit must be refused on the way in.
    qsizetype messageBytes;
    bool opens;
    bool echoed;
  } cases[] = {
      {"the app's page", "app://localhost", 5, true, true},
      {"no Origin", "", 5, true, true},
      {"a message at the limit", "app://localhost", qsizetype(HttpServer::kMaxWebSocketMessageBytes) - 5, true, true},
      {"a message over the limit", "app://localhost", qsizetype(HttpServer::kMaxWebSocketMessageBytes) + 1, true, false},
      {"another site", "https://evil.example", 5, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWebSocket socket(c.origin);
    bool opened = false, closed = false;
    // Minus one means no echo has come, which keeps it apart from an echo of length zero.
    qsizetype echoedBytes = -1;
    QObject::connect(&socket, &QWebSocket::connected, [&] {
      opened = true;
      // The letter takes one byte in UTF-8, so the character count equals the size in bytes.
      socket.sendTextMessage(QString(c.messageBytes, QLatin1Char('m')));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { echoedBytes = text.size(); });
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });
    socket.open(QUrl(url));
    // Either outcome ends the wait: an echo, or a close, which is also how a refused handshake
    // shows up.
    ASSERT_TRUE(korvel::test::waitUntil([&] { return echoedBytes >= 0 || closed; }, 10000));
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(echoedBytes >= 0, c.echoed);
    // The close code tells a refusal for size from a connection that merely dropped.
    if (c.opens && !c.echoed) EXPECT_EQ(socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
  }
}

TEST(HttpServer, WebSocketUpgradeReachesItsRoute) {
  ThreadedServer server(setupRoutes);
  QWebSocket socket;
  QString received;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { received = text; });
  QObject::connect(&socket, &QWebSocket::connected, [&] { socket.sendTextMessage("hello"); });
  // The query string must not keep the path from matching its route.
  socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/echo?access_token=x").arg(server.port())));
  // The client socket lives on this thread and makes progress only while events are processed, so
  // the loop below pumps them. On expiry received is still empty and the expectation fails.
  QDeadlineTimer deadline(5000);
  while (received.isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(received, "echo hello");
}

}  // namespace
}  // namespace localcloud::test
