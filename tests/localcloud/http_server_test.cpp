// The HTTP layer: CORS on every reply, streaming, keep-alive, WebSocket routing, bad input.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebSocket>

#include "server_fixture.h"

namespace localcloud::test {
namespace {

void setupRoutes(HttpServer& server) {
  server.addRoute("POST", "/echo", [](const HttpRequest& req, std::shared_ptr<HttpResponder> res) {
    res->respond(200, "text/plain", req.body + "|" + req.query.queryItemValue("q").toUtf8() + "|" + req.bearerToken());
  });
  server.addRoute("GET", "/fails", [](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
    res->respondError(403, "nope");
  });
  server.addRoute("GET", "/forgotten", [](const HttpRequest&, std::shared_ptr<HttpResponder>) {});
  server.addRoute("GET", "/stream", [](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
    res->beginStream(200, "text/event-stream");
    res->writeChunk("data: one\n\n");
    // The rest arrives later, from the event loop, as a real upstream would.
    QTimer::singleShot(20, res.get(), [res] {
      res->writeChunk("data: two\n\n");
      res->endStream();
    });
  });
  server.addRoute("GET", "/slow", [](const HttpRequest&, std::shared_ptr<HttpResponder> res) {
    QTimer::singleShot(30, res.get(), [res] { res->respond(200, "text/plain", "slow"); });
  });
  server.addPrefixRoute("*", "/v1/projects/", [](const HttpRequest& req, std::shared_ptr<HttpResponder> res) {
    res->respond(200, "text/plain", "prefix " + req.path.toUtf8());
  });
  server.addWebSocketRoute("/ws/echo", [](QWebSocket* socket) {
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [socket](const QString& text) { socket->sendTextMessage("echo " + text); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  });
}

TEST(HttpServer, PreflightEchoesOriginAndRequestedHeaders) {
  ThreadedServer server(setupRoutes);
  const RawReply reply = exchange(server.port(),
                                  "OPTIONS /v1/projects/p/databases/(default)/documents:commit HTTP/1.1\r\n"
                                  "Host: x\r\nOrigin: app://localhost\r\nAccess-Control-Request-Method: POST\r\n"
                                  "Access-Control-Request-Headers: authorization,content-type\r\n\r\n");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.headers.value("access-control-allow-origin"), "app://localhost");
  EXPECT_EQ(reply.headers.value("access-control-allow-headers"), "authorization,content-type");
  EXPECT_TRUE(reply.headers.value("access-control-allow-methods").contains("POST"));
  EXPECT_FALSE(reply.headers.value("access-control-max-age").isEmpty());
}

TEST(HttpServer, EveryReplyCarriesAllowOrigin) {
  ThreadedServer server(setupRoutes);
  struct Case {
    QByteArray request;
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
  EXPECT_EQ(error.headers.value("access-control-allow-origin"), "*");
  EXPECT_EQ(error.json()["error"].toObject()["status"].toString(), "PERMISSION_DENIED");
}

TEST(HttpServer, StreamsChunksAndKeepsTheConnection) {
  ThreadedServer server(setupRoutes);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  socket.write("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  const RawReply first = readReply(socket);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.headers.value("content-type"), "text/event-stream");
  EXPECT_EQ(first.chunks, (QList<QByteArray>{"data: one\n\n", "data: two\n\n"}));
  // Same connection, next request; the prefix route sees the decoded path.
  socket.write(post("/v1/projects/p/databases/(default)/documents:runQuery", "{}"));
  const RawReply second = readReply(socket);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.body, "prefix /v1/projects/p/databases/(default)/documents:runQuery");
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  ThreadedServer server(setupRoutes);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  socket.write("GET /slow HTTP/1.1\r\n\r\n" + post("/echo", "fast") + "GET /slow HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readReply(socket).body, "slow");
  EXPECT_EQ(readReply(socket).body, "fast||");
  EXPECT_EQ(readReply(socket).body, "slow");
}

TEST(HttpServer, BodyArrivingInPiecesIsAssembled) {
  ThreadedServer server(setupRoutes);
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  socket.write("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
  socket.flush();
  QThread::msleep(50);
  socket.write("56789");
  const RawReply reply = readReply(socket);
  EXPECT_EQ(reply.body, "0123456789||");
}

TEST(HttpServer, MalformedRequestsGetClearErrors) {
  ThreadedServer server(setupRoutes);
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
    EXPECT_EQ(reply.headers.value("access-control-allow-origin"), "*");
  }
}

TEST(HttpServer, WebSocketUpgradeReachesItsRoute) {
  ThreadedServer server(setupRoutes);
  QWebSocket socket;
  QString received;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { received = text; });
  QObject::connect(&socket, &QWebSocket::connected, [&] { socket.sendTextMessage("hello"); });
  socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/echo?access_token=x").arg(server.port())));
  QDeadlineTimer deadline(5000);
  while (received.isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(received, "echo hello");
}

}  // namespace
}  // namespace localcloud::test
