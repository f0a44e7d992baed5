#pragma once
// The proxy's event stream, without any networking: bytes in, text fragments and the
// proxy's error out. An event is everything up to a blank line (LF LF); each event is
// one "data: ..." line holding a JSON object or "[DONE]".
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace korvel::ai {

// Cuts a byte stream into events at LF LF. Chunk boundaries may fall anywhere, even
// between the two line feeds. Work per chunk is linear in the chunk: consumed bytes are
// skipped by an offset and compacted only once they outweigh the rest.
class EventSplitter {
 public:
  // Appends a chunk and calls onEvent for every event it completes, in order.
  template <typename OnEvent>
  void feed(QByteArrayView chunk, OnEvent&& onEvent) {
    buffer_.append(chunk.data(), chunk.size());
    for (;;) {
      const qsizetype from = std::max(start_, scanned_ - 1);
      const qsizetype at = buffer_.indexOf("\n\n", from);
      if (at < 0) {
        scanned_ = buffer_.size();
        break;
      }
      const qsizetype end = at + 2;
      onEvent(QString::fromUtf8(buffer_.constData() + start_, end - start_));
      start_ = end;
      scanned_ = end;
    }
    compact();
  }
  // The bytes left after the last separator, decoded; empty when none.
  QString takeRest();
  // Bytes of the event still waiting for its separator.
  qsizetype pending() const { return buffer_.size() - start_; }

 private:
  void compact();
  QByteArray buffer_;
  qsizetype start_ = 0;
  qsizetype scanned_ = 0;  // bytes before this index hold no separator start
};

// Applies the event rules to one answer: text fragments accumulate and go to onDelta;
// an error event records (and replaces) the error message.
class StreamAnswer {
 public:
  using OnDelta = std::function<void(const QString&)>;
  explicit StreamAnswer(OnDelta onDelta) : onDelta_(std::move(onDelta)) {}

  void handleEvent(const QString& event);
  const QString& text() const { return text_; }
  const std::optional<QString>& error() const { return error_; }
  void appendNotice(const QString& notice);

 private:
  OnDelta onDelta_;
  QString text_;
  std::optional<QString> error_;
};

}  // namespace korvel::ai
