#pragma once
// A small HTTP/1.1 server for the local services: keep-alive, chunked streaming replies,
// CORS on every answer, and WebSocket upgrades handed to QWebSocketServer on the same port.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <vector>

#include "platform/peer_account.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace localcloud {

struct HttpRequest {
  QByteArray method;                       // upper case, as sent
  QString path;                            // percent-decoded path, no query
  QByteArray target;                       // raw request target
  QUrlQuery query;
  QHash<QByteArray, QByteArray> headers;   // names in lower case
  QByteArray body;
  QHostAddress peer;
  korvel::TcpConnectionEnds connection;  // both ends, for asking who the peer is

  QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
  // The token of an "Authorization: Bearer …" header, or empty.
  QByteArray bearerToken() const;
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;
class HttpConnection;

// One reply to one request. Handlers may keep the shared pointer and answer later
// (coroutines, upstream calls). All methods must be called on the server's thread.
// A responder dropped without an answer replies 500, so a request never hangs.
class HttpResponder : public QObject {
  Q_OBJECT
 public:
  ~HttpResponder() override;

  void respond(int status, const QByteArray& contentType, const QByteArray& body,
               const HeaderList& extraHeaders = {});
  void respondJson(int status, const QJsonValue& body, const HeaderList& extraHeaders = {});
  // Firebase-style error body {"error":{"code","message","status"}}.
  void respondError(int status, const QString& message, const QByteArray& statusName = {});

  // Chunked reply (close-delimited for HTTP/1.0 clients); then writeChunk… endStream.
  void beginStream(int status, const QByteArray& contentType, const HeaderList& extraHeaders = {});
  bool writeChunk(const QByteArray& data);  // false once the client is gone
  void endStream();

  bool answered() const { return state_ != State::Idle; }
  bool clientConnected() const;

 signals:
  // The client closed the connection before the reply ended.
  void clientGone();

 private:
  friend class HttpConnection;
  enum class State { Idle, Streaming, Done };
  HttpResponder(HttpConnection* connection, QByteArray method, QByteArray origin, bool keepAlive,
                bool http10);
  QByteArray head(int status, const QByteArray& contentType, const HeaderList& extra,
                  qint64 contentLength);
  void finish();

  QPointer<HttpConnection> connection_;
  QByteArray method_;
  QByteArray origin_;
  bool keepAlive_;
  bool http10_;
  State state_ = State::Idle;
};

using HttpHandler = std::function<void(const HttpRequest&, std::shared_ptr<HttpResponder>)>;
// Takes ownership of the socket (it has no parent when handed over).
using WebSocketHandler = std::function<void(QWebSocket*)>;

class HttpServer : public QObject {
  Q_OBJECT
 public:
  explicit HttpServer(QObject* parent = nullptr);
  ~HttpServer() override;

  // method "*" matches any method. Exact paths win over prefixes; the longest prefix wins.
  void addRoute(const QByteArray& method, const QString& path, HttpHandler handler);
  void addPrefixRoute(const QByteArray& method, const QString& prefix, HttpHandler handler);
  void addWebSocketRoute(const QString& path, WebSocketHandler handler);

  bool listen(const QHostAddress& address, quint16 port);
  quint16 port() const;
  QHostAddress address() const;
  QString errorString() const;

  // Browser origins whose pages may call the server (CORS) besides its own: the app's page,
  // plus whatever tests add. Requests from any other origin are refused.
  void setAllowedOrigins(QList<QByteArray> origins) { allowedOrigins_ = std::move(origins); }
  const QList<QByteArray>& allowedOrigins() const { return allowedOrigins_; }
  // Asked with the request head (no body) before a body over kMaxAnonymousBodyBytes is read;
  // false answers 401 at once, so nobody unauthenticated makes the server hold a large body.
  void setLargeBodyCheck(std::function<bool(const HttpRequest&)> check) { largeBodyCheck_ = std::move(check); }

  static constexpr qint64 kMaxBodyBytes = 64LL * 1024 * 1024;
  static constexpr qint64 kMaxAnonymousBodyBytes = 64 * 1024;
  static constexpr int kMaxHeadBytes = 64 * 1024;
  // Open TCP connections (HTTP and WebSocket) at once; more are answered 503 and closed.
  static constexpr int kMaxConnections = 128;
  static constexpr quint64 kMaxWebSocketMessageBytes = 1024 * 1024;
  static constexpr char kAppOrigin[] = "app://localhost";

 private:
  friend class HttpConnection;
  struct Route {
    QByteArray method;
    QString path;
    bool prefix;
    HttpHandler handler;
  };
  void dispatch(const HttpRequest& request, std::shared_ptr<HttpResponder> responder);
  bool hasWebSocketRoute(const QString& path) const;
  void upgrade(QTcpSocket* socket);
  void onNewConnections();
  void onWebSocket();
  // Host must name this server by a loopback (or its own) address or "localhost", with its
  // port: a page that reached us through a rebound DNS name sends that name instead.
  bool hostAllowed(const QByteArray& host) const;
  // The Origin to echo in Access-Control-Allow-Origin, or empty.
  QByteArray corsOrigin(const QByteArray& origin) const;
  bool originAllowed(const QByteArray& origin, const QByteArray& host) const;
  bool largeBodyAllowed(const HttpRequest& head) const { return !largeBodyCheck_ || largeBodyCheck_(head); }

  QTcpServer* tcp_;
  QWebSocketServer* ws_;
  std::vector<Route> routes_;
  QHash<QString, WebSocketHandler> wsRoutes_;
  QList<QByteArray> allowedOrigins_{QByteArray(kAppOrigin)};
  std::function<bool(const HttpRequest&)> largeBodyCheck_;
  std::shared_ptr<int> openConnections_ = std::make_shared<int>(0);
};

// The request at the front of what a connection has received, read without the socket:
// parseRequestHead looks at most kMaxHeadBytes + 4 bytes of `received`.
struct RequestHead {
  enum class State { Incomplete, TooLarge, Malformed, Complete };
  State state = State::Incomplete;
  HttpRequest request;   // method, target, path, query and headers; no body or peer yet
  qsizetype length = 0;  // of the head, blank line included
  bool http10 = false;
};
RequestHead parseRequestHead(const QByteArray& received);

// How the body after a complete head is framed: its Content-Length and whether the
// connection stays open afterwards, or the status and message the request is refused with.
struct BodyFraming {
  qint64 length = 0;
  bool keepAlive = false;
  int refusal = 0;  // 0 when the body can be read
  QByteArray message;
};
BodyFraming bodyFraming(const HttpRequest& head, bool http10);

// Whether a Host header names this server (listening on `listening`, port `port`) by a loopback
// or its own address or "localhost", with its port.
bool hostNamesServer(const QByteArray& host, quint16 port, const QHostAddress& listening);

}  // namespace localcloud
