#pragma once
// Firestore values in their REST encoding ({"stringValue": …}, {"mapValue": {"fields": …}}, …):
// ordering, field paths, and conversion from and to plain JSON.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/result.h"

namespace localcloud::firestore {

struct Timestamp {
  qint64 seconds = 0;
  int nanos = 0;
  auto operator<=>(const Timestamp&) const = default;
};

// RFC 3339 with "Z" and up to nine fractional digits (the SDK's form).
std::optional<Timestamp> parseTimestamp(const QString& text);
QString formatMicros(qint64 micros);  // six fractional digits and "Z"
qint64 toMicros(const Timestamp& t);

// Maps and arrays nest at most this deep in a document (the top-level fields are level 1),
// and a field path has at most this many segments, as in Firestore.
inline constexpr int kMaxDepth = 20;

// Firestore's total order across types: null < booleans < numbers < timestamps < strings
// < bytes < references < geo points < arrays < maps.
int compareValues(const QJsonObject& a, const QJsonObject& b);
bool isKnownValue(const QJsonObject& value);
// Equal values (compareValues == 0) hash alike, so membership tests need not compare all pairs.
size_t hashValue(const QJsonObject& value);
// Nesting depth of document fields: 1 for scalars only, one more per map or array level.
int fieldsDepth(const QJsonObject& fields);
// Document names compared segment by segment, as references are.
int compareNames(const QString& a, const QString& b);

// "a.b.`odd name`" → ["a", "b", "odd name"]; at most kMaxDepth segments.
korvel::Result<QStringList> parseFieldPath(const QString& path);
std::optional<QJsonObject> valueAt(const QJsonObject& fields, const QStringList& path);
void setValueAt(QJsonObject& fields, const QStringList& path, const QJsonObject& value);
void removeValueAt(QJsonObject& fields, const QStringList& path);

// Plain JSON (what callables and their results use) and REST values. Strings that are
// timestamps stay strings; use timestampValue() to store a time.
QJsonObject toValue(const QJsonValue& plain);
QJsonObject toFields(const QJsonObject& plain);
QJsonValue fromValue(const QJsonObject& value);  // timestamps become RFC 3339 text
QJsonObject fromFields(const QJsonObject& fields);
QJsonObject timestampValue(qint64 micros);
QJsonObject integerValue(qint64 n);

}  // namespace localcloud::firestore
