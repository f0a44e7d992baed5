#pragma once
// A loopback HTTP server that plays scripted replies of the AI proxy: chunk boundaries and
// delays chosen by the test, status codes, error bodies, mid-stream breaks and stalls.
// It records every request and notices when a client drops a reply before its end.
// Lives on the thread that creates it (the test's main thread, pumped by waitUntil).
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QTcpServer>
#include <deque>
#include <functional>
#include <vector>

namespace korvel::test {

struct ScriptedReply {
  enum class End { Complete, Break, Stall };
  struct Piece {
    int delayMs = 0;
    QByteArray bytes;  // written as one HTTP chunk
  };
  int status = 200;
  QByteArray contentType = "text/event-stream";
  std::vector<Piece> pieces;
  End end = End::Complete;
  QByteArray headers;     // extra header lines, each ending in CR LF
  bool sendHead = true;  // false: read the request, then say nothing

  // Event-stream body: each piece arrives delayMs after the previous one.
  static ScriptedReply stream(const QList<QByteArray>& pieces, int delayMs = 0, End end = End::Complete);
  // A whole body with a status (JSON replies and error replies).
  static ScriptedReply body(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
  // "data: {"t":...}\n\n" for each fragment.
  static QByteArray events(const QStringList& fragments);
};

struct RecordedRequest {
  QByteArray method;
  QByteArray path;
  QHash<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;
  qint64 receivedMs = 0;  // monotonic
};

class ScriptedProxy : public QObject {
 public:
  ScriptedProxy();
  QString url() const;

  // Replies in request order; once the queue is empty, fallback answers.
  void enqueue(ScriptedReply reply);
  std::function<ScriptedReply(const RecordedRequest&)> fallback;

  std::vector<RecordedRequest> requests() const;
  int requestCount() const;
  // Connections the client closed while their reply was still streaming or stalled.
  int clientDrops() const { return clientDrops_; }

 private:
  struct Connection;
  void onConnection();
  void play(Connection* c, ScriptedReply reply);
  void writePiece(Connection* c, std::size_t index);
  QTcpServer server_;
  std::deque<ScriptedReply> queue_;
  std::vector<RecordedRequest> requests_;
  int clientDrops_ = 0;
};

}  // namespace korvel::test
