#pragma once
// A model server on 127.0.0.1 that plays a script: it records each request, then answers with
// a status and a chunked body written piece by piece with pauses, optionally dropping the
// connection before the body ends (as a crashed model server would).
#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace localcloud::test {

struct ScriptedReply {
  int status = 200;
  QByteArray reason = "OK";
  QByteArray contentType = "text/event-stream";
  std::vector<QByteArray> pieces;  // each written as one chunk
  int pauseMs = 5;                 // between pieces
  bool dropBeforeEnd = false;      // close without the final chunk
  int delayMs = 0;                 // before the status line (a server that is slow to answer)
};

struct RecordedRequest {
  QByteArray method;
  QByteArray target;
  QHash<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class ScriptedModelServer : public QObject {
 public:
  using Route = std::function<ScriptedReply(const RecordedRequest&)>;
  // One reply for every request.
  explicit ScriptedModelServer(ScriptedReply reply)
      : ScriptedModelServer(Route([reply](const RecordedRequest&) { return reply; })) {}
  // The reply each request gets, chosen by its method, target and body.
  explicit ScriptedModelServer(Route route) : route_(std::move(route)) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          if (buffer->startsWith('\x16')) {
            // A TLS handshake: a plain HTTP server answers it in plain text and hangs up.
            socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
            return;
          }
          if (auto request = takeRequest(*buffer)) {
            requests.push_back(*request);
            buffer->clear();
            auto reply = std::make_shared<ScriptedReply>(route_(*request));
            QTimer::singleShot(reply->delayMs, socket, [this, socket, reply] {
              if (socket->state() == QAbstractSocket::ConnectedState) play(socket, reply, 0);
            });
          }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
          ++disconnects;
          socket->deleteLater();
        });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port()); }

  std::vector<RecordedRequest> requests;
  int disconnects = 0;

 private:
  static std::optional<RecordedRequest> takeRequest(const QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() < headEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    return request;
  }

  void play(QTcpSocket* socket, std::shared_ptr<ScriptedReply> reply, std::size_t step) {
    if (step == 0) {
      socket->write("HTTP/1.1 " + QByteArray::number(reply->status) + " " + reply->reason +
                    "\r\nContent-Type: " + reply->contentType + "\r\nTransfer-Encoding: chunked\r\n"
                    "Connection: close\r\n\r\n");
    }
    if (step == reply->pieces.size()) {
      if (!reply->dropBeforeEnd) socket->write("0\r\n\r\n");
      socket->flush();
      socket->disconnectFromHost();
      return;
    }
    const QByteArray& piece = reply->pieces[step];
    socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    socket->flush();
    QTimer::singleShot(reply->pauseMs, socket, [this, socket, reply, step] {
      if (socket->state() == QAbstractSocket::ConnectedState) play(socket, reply, step + 1);
    });
  }

  Route route_;
  QTcpServer server_;
};

}  // namespace localcloud::test
