/*
 * Serves HTTP/1.x and WebSocket clients from one TCP listener. An accepted socket gets an
 * HttpConnection, which peeks at the bytes until a whole request is there, checks host, origin and
 * size, and then lets dispatch() pick a route. The handler answers through an HttpResponder, whose
 * finish() tells the connection to read the next request or close; until then busy_ holds back
 * further parsing. A WebSocket request leaves this path early: its socket goes to the
 * QWebSocketServer with the handshake unread and comes back through onWebSocket().
 */
#include "http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "base/http_status.h"
#include "base/logging.h"

namespace localcloud {

namespace {

// The shared registry's phrase; a status line needs some phrase even for an unlisted code.
QByteArray reasonPhrase(int status) {
  const QString phrase = korvel::httpReasonPhrase(status);
  return phrase.isEmpty() ? QByteArrayLiteral("Status") : phrase.toLatin1();
}

QByteArray defaultStatusName(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ABORTED";
    case 413: return "INVALID_ARGUMENT";
    case 429: return "RESOURCE_EXHAUSTED";
    case 501: return "UNIMPLEMENTED";
    case 503: return "UNAVAILABLE";
    default: return "INTERNAL";
  }
}

}  // namespace

// The scheme is matched in any case and takes 7 characters with its space; a header with another
// scheme or nothing after it gives an empty token.
QByteArray HttpRequest::bearerToken() const {
  const QByteArray value = header("authorization").trimmed();
  if (value.size() > 7 && value.left(7).toLower() == "bearer ") return value.mid(7).trimmed();
  return {};
}

// Keeps nothing between calls, so it can run again as more bytes arrive: without the blank line
// that ends the head, the state keeps its default unless the limit is passed.
RequestHead parseRequestHead(const QByteArray& received) {
  RequestHead head;
  // The 4 extra bytes leave room for the blank line after a head of the largest size.
  const QByteArray peeked = received.left(HttpServer::kMaxHeadBytes + 4);
  const qsizetype headEnd = peeked.indexOf("\r\n\r\n");
  if (headEnd < 0) {
    if (peeked.size() > HttpServer::kMaxHeadBytes) head.state = RequestHead::State::TooLarge;
    return head;
  }
  const QList<QByteArray> lines = peeked.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
    head.state = RequestHead::State::Malformed;
    return head;
  }
  head.state = RequestHead::State::Complete;
  head.length = headEnd + 4;
  head.http10 = requestLine[2] == "HTTP/1.0";
  HttpRequest& request = head.request;
  request.method = requestLine[0];
  request.target = requestLine[1];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    // Repeated headers are joined, so two Content-Length lines of 5 become "5, 5", which
    // bodyFraming() then refuses as no number.
    if (request.headers.contains(name)) request.headers[name] += ", " + value;
    else request.headers.insert(name, value);
  }
  const qsizetype question = request.target.indexOf('?');
  // The query is cut off before decoding, so an encoded question mark (%3F) stays part of the
  // path.
  request.path = QUrl::fromPercentEncoding(request.target.left(question < 0 ? request.target.size() : question));
  if (question >= 0) request.query = QUrlQuery(QString::fromUtf8(request.target.mid(question + 1)));
  return head;
}

// Works out how many body bytes follow the head, or sets refusal to the status to answer with. No
// Content-Length means an empty body.
BodyFraming bodyFraming(const HttpRequest& head, bool http10) {
  BodyFraming framing;
  // Refused before any length is looked at, because only bodies counted by Content-Length can be
  // cut from the stream here.
  if (head.header("transfer-encoding").toLower().contains("chunked")) {
    framing.refusal = 411;
    framing.message = "Chunked request bodies are not accepted; send Content-Length";
    return framing;
  }
  bool lengthOk = true;
  const QByteArray lengthText = head.header("content-length");
  framing.length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
  if (!lengthOk || framing.length < 0) {
    framing.refusal = 400;
    framing.message = "Invalid Content-Length";
  } else if (framing.length > HttpServer::kMaxBodyBytes) {
    framing.refusal = 413;
    framing.message = "Request body too large";
  }
  const QByteArray connection = head.header("connection").toLower();
  // HTTP/1.0 closes unless the client asks to keep the connection; HTTP/1.1 keeps it unless the
  // client asks to close.
  framing.keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
  return framing;
}

// Accepts localhost, a loopback address or the address listened on, with the right port. Other
// names fail because setAddress() takes only literal addresses. Listening on a wildcard address
// admits any literal address.
bool hostNamesServer(const QByteArray& host, quint16 port, const QHostAddress& listening) {
  QByteArray name = host.trimmed().toLower();
  QByteArray portText;
  // Brackets hold an IPv6 address, whose own colons must not be taken for the port: "[::1]:8080"
  // splits into "::1" and "8080".
  if (name.startsWith('[')) {
    const qsizetype end = name.indexOf(']');
    if (end < 0) return false;
    const QByteArray rest = name.mid(end + 1);
    if (!rest.isEmpty() && !rest.startsWith(':')) return false;
    portText = rest.mid(1);
    name = name.mid(1, end - 1);
  } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
    portText = name.mid(colon + 1);
    name = name.left(colon);
  }
  bool portOk = portText.isEmpty();
  // A Host without a port stands for 80, the HTTP default, so it passes only when the server
  // listens there.
  const uint hostPort = portText.isEmpty() ? 80 : portText.toUInt(&portOk);
  if (!portOk || hostPort != port) return false;
  if (name == "localhost") return true;
  QHostAddress address;
  if (!address.setAddress(QString::fromLatin1(name))) return false;
  return address.isLoopback() || address == listening || listening == QHostAddress::Any ||
         listening == QHostAddress::AnyIPv4 || listening == QHostAddress::AnyIPv6;
}

// One TCP connection: parses requests one at a time and hands each to the server.
class HttpConnection : public QObject {
 public:
  // Takes the socket over as a child, so both go together, and starts the idle timer at once: a
  // client that connects and sends nothing is cut off too.
  HttpConnection(HttpServer* server, QTcpSocket* socket) : QObject(server), server_(server), socket_(socket) {
    socket_->setParent(this);
    // Keep-alive connections nobody uses any more are closed, so descriptors are not held forever.
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleTimeoutMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
      // A reply under way is not cut off; responseFinished() starts the timer again.
      if (!busy_ && socket_) socket_->abort();
    });
    idle_.start();
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
      idle_.start();
      // After a refusal nothing more is read: what the client still sends is dropped, not kept.
      if (closing_ && socket_) socket_->read(socket_->bytesAvailable());
      else parse();
    });
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
  }

  QTcpSocket* socket() const { return socket_; }

  void responseFinished(bool keepAlive) {
    busy_ = false;
    idle_.start();
    current_.reset();
    if (!keepAlive || !socket_) {
      closeAfterWrite();
      return;
    }
    // The next request may already be in the buffer, and no further readyRead would announce it.
    QTimer::singleShot(0, this, &HttpConnection::parse);
  }

  // disconnectFromHost() lets written data out before closing, unlike abort(), so a reply just
  // written still leaves.
  void closeAfterWrite() {
    closing_ = true;
    if (socket_) socket_->disconnectFromHost();
  }

 private:
  void onDisconnected() {
    if (auto responder = current_.lock()) emit responder->clientGone();
    deleteLater();
  }

  // Answers a request the routes never see, then closes; corsOrigin is echoed when allowed.
  void fail(int status, const QByteArray& message, const QByteArray& corsOrigin = {}) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{"error", QJsonObject{{"code", status}, {"message", QString::fromUtf8(message)},
                                                         {"status", QString::fromUtf8(defaultStatusName(status))}}}})
            .toJson(QJsonDocument::Compact);
    const QByteArray cors = corsOrigin.isEmpty() ? QByteArray() : "Access-Control-Allow-Origin: " + corsOrigin + "\r\n";
    socket_->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                   "\r\nContent-Type: application/json; charset=utf-8\r\n" + cors + "Vary: Origin\r\n"
                   "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    closeAfterWrite();
    // What has already arrived is thrown away; closing_ makes the readyRead handler do the same
    // with the rest.
    if (socket_) socket_->read(socket_->bytesAvailable());
  }

  void parse() {
    // One request at a time: the next is read only once this reply has ended.
    if (closing_ || !socket_ || busy_) return;
    // Only peeked at: the bytes must stay for the WebSocket handshake and for another look when
    // the body is not all there yet.
    RequestHead head = parseRequestHead(socket_->peek(HttpServer::kMaxHeadBytes + 4));
    switch (head.state) {
      case RequestHead::State::Incomplete: return;
      case RequestHead::State::TooLarge: return fail(431, "Request head too large");
      case RequestHead::State::Malformed: return fail(400, "Malformed request line");
      case RequestHead::State::Complete: break;
    }
    HttpRequest& request = head.request;
    request.peer = socket_->peerAddress();
    request.connection = korvel::TcpConnectionEnds::of(*socket_);
    const qsizetype headLength = head.length;

    const QByteArray origin = request.header("origin");
    const QByteArray corsOrigin = server_->corsOrigin(origin);
    if (request.header("host").isEmpty()) {
      fail(400, "A Host header is required", corsOrigin);
      return;
    }
    if (!server_->hostAllowed(request.header("host"))) {
      fail(403, "This service answers only to 127.0.0.1 or localhost with its port", corsOrigin);
      return;
    }
    if (!origin.isEmpty() && !server_->originAllowed(origin, request.header("host"))) {
      fail(403, "Pages of this origin may not call the local services");
      return;
    }

    if (request.header("upgrade").toLower() == "websocket") {
      if (!server_->hasWebSocketRoute(request.path)) {
        fail(404, "No WebSocket endpoint at this path", corsOrigin);
        return;
      }
      // The handshake bytes are still unread, so QWebSocketServer can take it from here.
      QTcpSocket* socket = socket_;
      // Order matters: with its signals cut and its parent cleared, the socket no longer calls
      // this connection or dies with it when it deletes itself below. The count of open
      // connections stays right, as its handlers do not depend on this object.
      socket->disconnect(this);
      socket->setParent(nullptr);
      socket_ = nullptr;
      server_->upgrade(socket);
      deleteLater();
      return;
    }

    const BodyFraming framing = bodyFraming(request, head.http10);
    if (framing.refusal) return fail(framing.refusal, framing.message, corsOrigin);
    const qint64 length = framing.length;
    // Asked as soon as the head is there, without waiting for the whole body. The flag spares a
    // second check when this runs again for later bytes of the same request.
    if (length > HttpServer::kMaxAnonymousBodyBytes && !largeBodyApproved_) {
      if (!server_->largeBodyAllowed(request)) {
        fail(401, "Sign in first: a body this large needs a valid bearer token", corsOrigin);
        return;
      }
      largeBodyApproved_ = true;  // the head is parsed again as the body arrives
    }
    // With a head of 200 bytes and a length of 1000, nothing is taken until 1200 are buffered.
    if (socket_->bytesAvailable() < headLength + length) {
      // curl and others wait for this before sending a large body.
      if (!continueSent_ && request.header("expect").toLower() == "100-continue") {
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        continueSent_ = true;
      }
      return;  // wait for the rest
    }
    // Both flags belong to a single request and must be cleared before the next on this
    // connection.
    continueSent_ = false;
    largeBodyApproved_ = false;
    // Takes exactly this request; bytes beyond it belong to the next one and stay.
    socket_->read(headLength);
    request.body = socket_->read(length);

    auto responder = std::shared_ptr<HttpResponder>(
        new HttpResponder(this, request.method, corsOrigin, framing.keepAlive, head.http10));
    // Held weakly, so a responder dropped by its handler is destroyed and its destructor can
    // answer.
    current_ = responder;
    busy_ = true;
    server_->dispatch(request, std::move(responder));
  }

  HttpServer* server_;
  QTcpSocket* socket_;
  std::weak_ptr<HttpResponder> current_;
  bool closing_ = false;
  bool continueSent_ = false;
  bool largeBodyApproved_ = false;
  bool busy_ = false;
  QTimer idle_;
  // Two minutes, counted from the last bytes received or the last reply finished.
  static constexpr int kIdleTimeoutMs = 120000;
};

HttpResponder::HttpResponder(HttpConnection* connection, QByteArray method, QByteArray origin, bool keepAlive,
                             bool http10)
    : connection_(connection), method_(std::move(method)), origin_(std::move(origin)), keepAlive_(keepAlive),
      http10_(http10) {}

// A handler that lets go of its responder without answering still gives the client a 500, or a
// proper end to a stream already begun, and frees the connection from waiting.
HttpResponder::~HttpResponder() {
  if (state_ == State::Idle) respondError(500, QStringLiteral("The request was not answered"));
  else if (state_ == State::Streaming) endStream();
}

bool HttpResponder::clientConnected() const {
  return connection_ && connection_->socket() && connection_->socket()->state() == QAbstractSocket::ConnectedState;
}

// A negative contentLength means the size is not known yet: HTTP/1.1 then gets chunked encoding,
// while HTTP/1.0, which has none, marks the end of the body by closing.
QByteArray HttpResponder::head(int status, const QByteArray& contentType, const HeaderList& extra,
                               qint64 contentLength) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
  if (!origin_.isEmpty()) out += "Access-Control-Allow-Origin: " + origin_ + "\r\n";
  out += "Vary: Origin\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  if (contentLength >= 0) out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
  else if (!http10_) out += "Transfer-Encoding: chunked\r\n";
  const bool keep = keepAlive_ && (contentLength >= 0 || !http10_);
  if (!keep) keepAlive_ = false;
  out += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  return out + "\r\n";
}

// The first answer counts: later calls return at once, and the state is Done even if the client
// has left.
void HttpResponder::respond(int status, const QByteArray& contentType, const QByteArray& body,
                            const HeaderList& extraHeaders) {
  if (state_ != State::Idle) return;
  state_ = State::Done;
  if (!clientConnected()) return;
  const bool noBody = method_ == "HEAD" || status == 204 || status == 304;
  // HEAD still announces the length of the body it leaves out. For 204 the -1 keeps Content-Length
  // away, and the chunked line that head() may add instead is removed below.
  QByteArray out = head(status, status == 204 ? QByteArray() : contentType, extraHeaders, status == 204 ? -1 : body.size());
  if (status == 204) out.replace("Transfer-Encoding: chunked\r\n", "");
  if (!noBody) out += body;
  connection_->socket()->write(out);
  finish();
}

void HttpResponder::respondJson(int status, const QJsonValue& body, const HeaderList& extraHeaders) {
  // A bare scalar is written through a one-element array and unwrapped.
  const QByteArray text = body.isArray()    ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                          : body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  respond(status, "application/json; charset=utf-8", text, extraHeaders);
}

void HttpResponder::respondError(int status, const QString& message, const QByteArray& statusName) {
  const QByteArray name = statusName.isEmpty() ? defaultStatusName(status) : statusName;
  if (status >= 500)
    korvel::logging::get("korvel_lib::localcloud")->error("[localcloud] {} {}: {}", method_.constData(), status, message.toStdString());
  respondJson(status, QJsonObject{{"error", QJsonObject{{"code", status},
                                                        {"message", message},
                                                        {"status", QString::fromUtf8(name)}}}});
}

// Sends the head alone, after which the status can no longer change. With the client gone the
// state still moves on, and writeChunk() then returns false.
void HttpResponder::beginStream(int status, const QByteArray& contentType, const HeaderList& extraHeaders) {
  if (state_ != State::Idle) return;
  state_ = State::Streaming;
  if (!clientConnected()) return;
  HeaderList extra = extraHeaders;
  extra.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
  connection_->socket()->write(head(status, contentType, extra, -1));
  connection_->socket()->flush();
}

// True means the data needs no further care here, not that it arrived; false means no stream is
// open or the client has gone.
bool HttpResponder::writeChunk(const QByteArray& data) {
  if (state_ != State::Streaming || !clientConnected()) return false;
  // An empty chunk must not be written: its size line of 0 would end the body early.
  if (data.isEmpty() || method_ == "HEAD") return true;
  QTcpSocket* socket = connection_->socket();
  // Raw bytes for HTTP/1.0; otherwise the size goes first in hexadecimal, so 26 bytes start with
  // 1a.
  if (http10_) socket->write(data);
  else socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
  socket->flush();
  return true;
}

void HttpResponder::endStream() {
  if (state_ != State::Streaming) return;
  state_ = State::Done;
  if (!clientConnected()) return;
  // A chunk of size 0 ends the body; without it the client would keep waiting.
  if (!http10_ && method_ != "HEAD") connection_->socket()->write("0\r\n\r\n");
  finish();
}

void HttpResponder::finish() {
  if (!connection_) return;
  // Let the connection read the next request once this one is complete.
  QPointer<HttpConnection> connection = connection_;
  const bool keep = keepAlive_ && !http10_;
  // Deferred to the event loop, so the connection does not move on while the handler is still on
  // the stack.
  QTimer::singleShot(0, connection, [connection, keep] {
    if (connection) connection->responseFinished(keep);
  });
}

HttpServer::HttpServer(QObject* parent)
    : QObject(parent), tcp_(new QTcpServer(this)),
      ws_(new QWebSocketServer(QStringLiteral("korvel-localcloud"), QWebSocketServer::NonSecureMode, this)) {
  connect(tcp_, &QTcpServer::newConnection, this, &HttpServer::onNewConnections);
  connect(ws_, &QWebSocketServer::newConnection, this, &HttpServer::onWebSocket);
}

void HttpServer::onNewConnections() {
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
    // Refused with a fixed reply and without an HttpConnection, so the socket has to delete
    // itself.
    if (*openConnections_ >= kMaxConnections) {
      static const QByteArray body = R"({"error":{"code":503,"message":"Too many open connections","status":"UNAVAILABLE"}})";
      connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
      socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                    "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      socket->disconnectFromHost();
      continue;
    }
    // Counted until the socket closes or is deleted, whoever owns it by then (a WebSocket keeps it).
    ++*openConnections_;
    auto counted = std::make_shared<bool>(true);
    // Runs on disconnect and again on deletion; the shared flag lets only the first run lower the
    // count.
    auto release = [open = openConnections_, counted] {
      if (*counted) --*open;
      *counted = false;
    };
    connect(socket, &QAbstractSocket::disconnected, socket, release);
    connect(socket, &QObject::destroyed, release);
    new HttpConnection(this, socket);
  }
}

HttpServer::~HttpServer() = default;

void HttpServer::addRoute(const QByteArray& method, const QString& path, HttpHandler handler) {
  routes_.push_back({method, path, false, std::move(handler)});
}

void HttpServer::addPrefixRoute(const QByteArray& method, const QString& prefix, HttpHandler handler) {
  routes_.push_back({method, prefix, true, std::move(handler)});
}

void HttpServer::addWebSocketRoute(const QString& path, WebSocketHandler handler) {
  wsRoutes_.insert(path, std::move(handler));
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) { return tcp_->listen(address, port); }
quint16 HttpServer::port() const { return tcp_->serverPort(); }
QHostAddress HttpServer::address() const { return tcp_->serverAddress(); }
QString HttpServer::errorString() const { return tcp_->errorString(); }

bool HttpServer::hasWebSocketRoute(const QString& path) const { return wsRoutes_.contains(path); }

void HttpServer::upgrade(QTcpSocket* socket) { ws_->handleConnection(socket); }

void HttpServer::onWebSocket() {
  while (QWebSocket* socket = ws_->nextPendingConnection()) {
    // Larger messages close the socket (1009) instead of being buffered.
    socket->setMaxAllowedIncomingFrameSize(kMaxWebSocketMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxWebSocketMessageBytes);
    const auto handler = wsRoutes_.value(socket->requestUrl().path());
    if (!handler) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No endpoint at this path"));
      socket->deleteLater();
      continue;
    }
    // Cut loose from the QWebSocketServer: from here on the handler has to see to its deletion.
    socket->setParent(nullptr);
    handler(socket);
  }
}

bool HttpServer::hostAllowed(const QByteArray& host) const {
  return hostNamesServer(host, port(), tcp_->serverAddress());
}

// Empty for an origin not on the list, and an empty value makes the reply leave the CORS header
// out.
QByteArray HttpServer::corsOrigin(const QByteArray& origin) const {
  return allowedOrigins_.contains(origin) ? origin : QByteArray();
}

bool HttpServer::originAllowed(const QByteArray& origin, const QByteArray& host) const {
  // The server's own pages (the sign-in form) post from http://<Host>.
  return allowedOrigins_.contains(origin) || origin == "http://" + host.trimmed().toLower();
}

// Preflights are answered here for any path, so a route registered for OPTIONS is never reached.
void HttpServer::dispatch(const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
  if (request.method == "OPTIONS") {
    // CORS preflight: echo what the browser asks for; a "*" does not cover Authorization.
    HeaderList headers{{"Access-Control-Allow-Methods", "GET, POST, HEAD, DELETE, OPTIONS"},
                       {"Access-Control-Max-Age", "600"}};
    const QByteArray requested = request.header("access-control-request-headers");
    if (!requested.isEmpty()) headers.append(qMakePair(QByteArray("Access-Control-Allow-Headers"), requested));
    if (request.header("access-control-request-private-network") == "true" &&
        !corsOrigin(request.header("origin")).isEmpty())
      headers.append(qMakePair(QByteArray("Access-Control-Allow-Private-Network"), QByteArray("true")));
    responder->respond(204, {}, {}, headers);
    return;
  }
  const Route* best = nullptr;
  // Tells a wrong method (405) from an unknown path (404).
  bool pathKnown = false;
  // A GET route also serves HEAD; respond() then leaves the body out.
  auto methodMatches = [&](const Route& route) {
    return route.method == "*" || route.method == request.method ||
           (request.method == "HEAD" && route.method == "GET");
  };
  for (const Route& route : routes_) {
    const bool pathMatches = route.prefix ? request.path.startsWith(route.path) : request.path == route.path;
    if (!pathMatches) continue;
    pathKnown = true;
    if (!methodMatches(route)) continue;
    // Prefers an exact path to a prefix, a longer prefix to a shorter one, and on the same path
    // the request's own method to "*" or to GET standing in for HEAD. So of the prefixes /a/ and
    // /a/b/, the second takes /a/b/c.
    if (!best || (!route.prefix && best->prefix) ||
        (route.prefix == best->prefix && route.path.size() > best->path.size()) ||
        (route.method == request.method && best->method != request.method && route.path == best->path))
      best = &route;
  }
  if (!best) {
    if (pathKnown) responder->respondError(405, QStringLiteral("Method not allowed"));
    else responder->respondError(404, QStringLiteral("Not found: %1").arg(request.path));
    return;
  }
  best->handler(request, std::move(responder));
}

}  // namespace localcloud
