#include "scripted_proxy.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace korvel::test {

namespace {
qint64 monotonicMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}
}  // namespace

struct ScriptedProxy::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray buffer;
  ScriptedReply reply;
  bool replying = false;
  bool finished = false;
};

ScriptedReply ScriptedReply::stream(const QList<QByteArray>& pieces, int delayMs, End end) {
  ScriptedReply reply;
  for (const QByteArray& piece : pieces) reply.pieces.push_back({delayMs, piece});
  reply.end = end;
  return reply;
}

ScriptedReply ScriptedReply::body(int status, const QByteArray& body, const QByteArray& contentType) {
  ScriptedReply reply;
  reply.status = status;
  reply.contentType = contentType;
  if (!body.isEmpty()) reply.pieces.push_back({0, body});
  return reply;
}

QByteArray ScriptedReply::events(const QStringList& fragments) {
  QByteArray out;
  for (const QString& f : fragments) {
    out += "data: " + QJsonDocument(QJsonObject{{QStringLiteral("t"), f}}).toJson(QJsonDocument::Compact) + "\n\n";
  }
  return out;
}

ScriptedProxy::ScriptedProxy() {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &ScriptedProxy::onConnection);
  fallback = [](const RecordedRequest&) { return ScriptedReply::stream({ScriptedReply::events({QStringLiteral("ok")})}); };
}

QString ScriptedProxy::url() const { return QStringLiteral("http://127.0.0.1:%1/ai/proxy").arg(server_.serverPort()); }

void ScriptedProxy::enqueue(ScriptedReply reply) { queue_.push_back(std::move(reply)); }

std::vector<RecordedRequest> ScriptedProxy::requests() const { return requests_; }
int ScriptedProxy::requestCount() const { return int(requests_.size()); }

void ScriptedProxy::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    auto c = std::make_shared<Connection>();
    c->socket = socket;
    connect(socket, &QTcpSocket::disconnected, this, [this, c] {
      if (c->replying && !c->finished) ++clientDrops_;
      c->finished = true;
      c->socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, c] {
      if (c->replying) return;
      c->buffer += c->socket->readAll();
      const qsizetype headEnd = c->buffer.indexOf("\r\n\r\n");
      if (headEnd < 0) return;
      RecordedRequest request;
      const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      request.method = first.value(0);
      request.path = first.value(1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (c->buffer.size() < headEnd + 4 + length) return;
      request.body = c->buffer.mid(headEnd + 4, length);
      request.receivedMs = monotonicMs();
      requests_.push_back(request);
      ScriptedReply reply;
      if (!queue_.empty()) {
        reply = std::move(queue_.front());
        queue_.pop_front();
      } else {
        reply = fallback(request);
      }
      c->replying = true;
      if (request.method == "HEAD") {
        c->socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        c->finished = true;
        c->socket->disconnectFromHost();
        return;
      }
      c->reply = std::move(reply);
      play(c.get(), c->reply);
    });
  }
}

void ScriptedProxy::play(Connection* c, ScriptedReply reply) {
  if (!reply.sendHead) return;
  c->socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nContent-Type: " + reply.contentType +
                   "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" + reply.headers + "\r\n");
  c->socket->flush();
  writePiece(c, 0);
}

void ScriptedProxy::writePiece(Connection* c, std::size_t index) {
  if (c->finished) return;
  if (index == c->reply.pieces.size()) {
    switch (c->reply.end) {
      case ScriptedReply::End::Complete:
        c->socket->write("0\r\n\r\n");
        c->finished = true;
        c->socket->disconnectFromHost();
        break;
      case ScriptedReply::End::Break:
        c->finished = true;
        c->socket->abort();
        break;
      case ScriptedReply::End::Stall:
        break;
    }
    return;
  }
  const auto& piece = c->reply.pieces[index];
  QTimer::singleShot(piece.delayMs, c->socket, [this, c, index] {
    if (c->finished) return;
    const QByteArray& bytes = c->reply.pieces[index].bytes;
    c->socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    c->socket->flush();
    writePiece(c, index + 1);
  });
}

}  // namespace korvel::test
