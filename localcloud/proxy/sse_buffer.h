#pragma once
// Splits a server-sent-event byte stream from a model server into the data of whole events.
// Model servers differ in line endings (LF or CRLF), so both end a line here.
#include <QByteArray>
#include <QByteArrayList>

namespace localcloud::proxy {

class SseBuffer {
 public:
  // Appends bytes and returns the data of every event completed by them, in order.
  QByteArrayList feed(const QByteArray& bytes);
  // At the end of the body: the data of a last event that lacked its blank line, if any.
  QByteArrayList finish();

 private:
  void takeLine(QByteArray line, QByteArrayList& out);
  QByteArray pending_;
  QByteArrayList dataLines_;
};

}  // namespace localcloud::proxy
