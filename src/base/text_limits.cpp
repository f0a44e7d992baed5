/*
 * Counts and cuts text by stepping over UTF-16 units, taking a surrogate pair as one step.
 */
#include "base/text_limits.h"

namespace korvel {

namespace {
// Index in UTF-16 units just after the first `limit` scalar values (or text.size()).
qsizetype unitIndexAfter(const QString& text, qsizetype limit) {
  qsizetype i = 0;
  qsizetype count = 0;
  while (i < text.size() && count < limit) {
    // The bounds test comes before at(i + 1), so a high surrogate ending the text counts alone.
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    // With a letter, a two-unit emoji and another letter, limit 2 stops at index 3.
    i += pair ? 2 : 1;
    ++count;
  }
  return i;
}
}  // namespace

qsizetype scalarCount(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

QString truncateScalars(const QString& text, qsizetype limit) {
  if (limit <= 0) return {};
  return text.left(unitIndexAfter(text, limit));
}

qsizetype utf8Size(const QString& text) { return text.toUtf8().size(); }

}  // namespace korvel
