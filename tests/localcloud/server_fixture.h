#pragma once
// Runs an HttpServer (or the whole LocalCloud) on a thread of its own so tests can talk to it
// with blocking sockets, and a raw HTTP/1.1 client that reads exactly one reply.
#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <functional>

#include "server/http_server.h"

namespace localcloud::test {

// Starts thread and runs work on it, waiting until it is done.
inline void startAndRunOn(QThread& thread, const std::function<void()>& work) {
  thread.start();
  auto* anchor = new QObject;
  anchor->moveToThread(&thread);
  QMetaObject::invokeMethod(anchor, work, Qt::BlockingQueuedConnection);
  QMetaObject::invokeMethod(anchor, &QObject::deleteLater);
}

class ThreadedServer {
 public:
  explicit ThreadedServer(const std::function<void(HttpServer&)>& setup) {
    startAndRunOn(thread_, [&] {
      server_ = new HttpServer;
      setup(*server_);
      server_->listen(QHostAddress::LocalHost, 0);
      port_ = server_->port();
    });
  }
  ~ThreadedServer() {
    QMetaObject::invokeMethod(server_, [s = server_] { delete s; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  quint16 port() const { return port_; }

 private:
  QThread thread_;
  HttpServer* server_ = nullptr;
  quint16 port_ = 0;
};

struct RawReply {
  int status = 0;
  QHash<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;                        // de-chunked
  QList<QByteArray> chunks;
  bool ok = false;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Reads one reply from a connected socket (blocking, with a time limit). Bytes of the next
// reply that arrived with this one are kept on the socket for the next call.
inline RawReply readReply(QTcpSocket& socket, bool headOnly = false, int timeoutMs = 5000) {
  RawReply reply;
  QByteArray buffer = socket.property("unreadReplyBytes").toByteArray();
  struct Keep {
    QTcpSocket& socket;
    QByteArray& buffer;
    ~Keep() { socket.setProperty("unreadReplyBytes", buffer); }
  } keep{socket, buffer};
  auto fill = [&](qsizetype needed) {
    while (buffer.size() < needed) {
      if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) return false;
      buffer += socket.readAll();
    }
    return true;
  };
  qsizetype headEnd;
  while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0)
    if (!fill(buffer.size() + 1)) return reply;
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  reply.status = lines.first().split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  buffer.remove(0, headEnd + 4);
  if (headOnly || reply.status == 204) {
    reply.ok = true;
    return reply;
  }
  if (reply.headers.value("transfer-encoding") == "chunked") {
    for (;;) {
      qsizetype lineEnd;
      while ((lineEnd = buffer.indexOf("\r\n")) < 0)
        if (!fill(buffer.size() + 1)) return reply;
      const qsizetype size = buffer.left(lineEnd).toLongLong(nullptr, 16);
      if (!fill(lineEnd + 2 + size + 2)) return reply;
      if (size == 0) {
        buffer.remove(0, lineEnd + 4);
        break;
      }
      reply.chunks.append(buffer.mid(lineEnd + 2, size));
      reply.body += reply.chunks.last();
      buffer.remove(0, lineEnd + 2 + size + 2);
    }
  } else {
    const qsizetype length = reply.headers.value("content-length").toLongLong();
    if (!fill(length)) return reply;
    reply.body = buffer.left(length);
    buffer.remove(0, length);
  }
  reply.ok = true;
  return reply;
}

// Gives each request in text that names no Host the one a client of 127.0.0.1:port sends.
inline QByteArray withHost(const QByteArray& text, quint16 port) {
  QByteArray out;
  qsizetype from = 0;
  for (;;) {
    const qsizetype lineEnd = text.indexOf(" HTTP/1.", from);
    const qsizetype headEnd = lineEnd < 0 ? -1 : text.indexOf("\r\n\r\n", lineEnd);
    const qsizetype eol = lineEnd < 0 ? -1 : text.indexOf("\r\n", lineEnd);
    if (lineEnd < 0 || eol < 0 || headEnd < 0) break;
    out += text.mid(from, eol + 2 - from);
    if (!text.mid(eol, headEnd - eol + 2).toLower().contains("\r\nhost:"))
      out += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    from = eol + 2;
  }
  return out + text.mid(from);
}

// Sends the bytes as they are, on a new connection, and reads one reply.
inline RawReply exchangeExactly(quint16 port, const QByteArray& bytes, bool headOnly = false) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(3000)) return {};
  socket.write(bytes);
  socket.waitForBytesWritten(3000);
  return readReply(socket, headOnly);
}

inline RawReply exchange(quint16 port, const QByteArray& request, bool headOnly = false) {
  return exchangeExactly(port, withHost(request, port), headOnly);
}

inline QByteArray post(const QByteArray& path, const QByteArray& body, const QByteArray& extraHeaders = {}) {
  return "POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace localcloud::test
