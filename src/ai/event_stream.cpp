/*
 * Handles what follows the cutting of the stream: it drops consumed bytes, hands out the
 * unfinished tail and interprets single events. The splitter keeps start_ <= scanned_ <= buffer
 * size between calls.
 */
#include "ai/event_stream.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace korvel::ai {

QString EventSplitter::takeRest() {
  QString rest = QString::fromUtf8(buffer_.constData() + start_, buffer_.size() - start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return rest;
}

// Moves bytes only when at least half are consumed: with 1000 buffered, start_ 600 compacts and
// 300 waits. scanned_ shifts by the same amount.
void EventSplitter::compact() {
  if (start_ == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
  } else if (start_ >= buffer_.size() - start_) {
    buffer_.remove(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
}

// Anything that is not a "data:" line with a JSON object is skipped silently. An error does not
// end the answer: text received before it is kept.
void StreamAnswer::handleEvent(const QString& event) {
  const QString line = event.trimmed();
  if (!line.startsWith(QLatin1String("data:"))) return;
  const QString data = line.mid(5).trimmed();
  if (data.isEmpty() || data == QLatin1String("[DONE]")) return;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return;
  const QJsonObject object = doc.object();
  const QJsonValue error = object.value(QLatin1String("error"));
  if (error.isString()) {
    error_ = error.toString();
    return;
  }
  const QJsonValue t = object.value(QLatin1String("t"));
  if (t.isString() && !t.toString().isEmpty()) {
    const QString fragment = t.toString();
    text_ += fragment;
    if (onDelta_) onDelta_(fragment);
  }
}

// Goes the same way as a fragment, so text() stays equal to what onDelta has received.
void StreamAnswer::appendNotice(const QString& notice) {
  text_ += notice;
  if (onDelta_) onDelta_(notice);
}

}  // namespace korvel::ai
