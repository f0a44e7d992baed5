/*
 * Gathers bytes into lines and lines into events, wherever the incoming pieces are cut. An
 * unfinished line waits in pending_ and the data lines of an open event in dataLines_, both kept
 * between calls to feed(); finish() flushes them at the end.
 */
#include "sse_buffer.h"

namespace localcloud::proxy {

QByteArrayList SseBuffer::feed(const QByteArray& bytes) {
  pending_ += bytes;
  QByteArrayList events;
  qsizetype start = 0;
  for (qsizetype newline = pending_.indexOf('\n'); newline >= 0; newline = pending_.indexOf('\n', start)) {
    QByteArray line = pending_.mid(start, newline - start);
    if (line.endsWith('\r')) line.chop(1);
    takeLine(std::move(line), events);
    start = newline + 1;
  }
  pending_.remove(0, start);
  return events;
}

QByteArrayList SseBuffer::finish() {
  QByteArrayList events;
  if (!pending_.isEmpty()) {
    QByteArray line = std::move(pending_);
    pending_.clear();
    if (line.endsWith('\r')) line.chop(1);
    takeLine(std::move(line), events);
  }
  takeLine({}, events);
  return events;
}

// An empty line closes the event: "data: a" and "data: b" before it give a and b joined by a line
// break.
void SseBuffer::takeLine(QByteArray line, QByteArrayList& out) {
  if (line.isEmpty()) {
    if (!dataLines_.isEmpty()) out << dataLines_.join('\n');
    dataLines_.clear();
    return;
  }
  if (!line.startsWith("data:")) return;  // event, id, retry and comment lines carry nothing for us
  QByteArray data = line.mid(5);
  if (data.startsWith(' ')) data.remove(0, 1);
  dataLines_ << data;
}

}  // namespace localcloud::proxy
