#pragma once
// Character limits count Unicode scalar values, never UTF-16 units; byte limits count UTF-8 bytes.
#include <QString>

namespace korvel {

// Number of Unicode scalar values (an unpaired surrogate counts as one).
qsizetype scalarCount(const QString& text);

// The first `limit` scalar values of text; never splits a surrogate pair.
QString truncateScalars(const QString& text, qsizetype limit);

// Size of text in UTF-8 bytes.
qsizetype utf8Size(const QString& text);

}  // namespace korvel
