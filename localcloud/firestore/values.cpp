/*
 * Works on Firestore's typed JSON values, where each value is an object such as {"integerValue":
 * "5"} naming its own type. It orders and hashes them, reads and edits nested fields by path,
 * measures nesting, and converts to and from plain JSON. Nearly everything recurses through
 * mapValue.fields and arrayValue.values, with the map helpers and the value helpers calling each
 * other. Ordering and hashing share the type ranks and the number parsing, so a change to equality
 * in one must be matched in the other. The functions keep no state between calls; edits happen in
 * the QJsonObject the caller passes in.
 */
#include "values.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace localcloud::firestore {

using korvel::fail;

// Accepts only the UTC form ending in Z, with one to nine fraction digits; numeric offsets give
// nullopt.
std::optional<Timestamp> parseTimestamp(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?Z$)"));
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  // The pattern checks digits only, so a date such as February 30 or an hour of 25 is turned away
  // here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  Timestamp t;
  t.seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
  const QString fraction = match.captured(7);
  // Padding on the right to nine digits turns the fraction into nanoseconds: ".5" becomes
  // 500000000 and ".012" becomes 012000000, read in base ten as 12000000.
  if (!fraction.isEmpty()) t.nanos = (fraction + QString(9 - fraction.size(), QLatin1Char('0'))).toInt();
  return t;
}

// Drops digits below a microsecond. As nanos counts forward from the second even before 1970, this
// rounds towards the earlier time.
qint64 toMicros(const Timestamp& t) { return t.seconds * 1000000 + t.nanos / 1000; }

QString formatMicros(qint64 micros) {
  // Division in C++ truncates towards zero, so negative times are shifted to round down and keep
  // rest within 0 to 999999. For -1 this gives second -1 and rest 999999, printed as
  // 23:59:59.999999 on the last day of 1969.
  const qint64 seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  const qint64 rest = micros - seconds * 1000000;
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
         QStringLiteral(".%1Z").arg(rest, 6, 10, QLatin1Char('0'));
}

namespace {

// The rank decides the order between values of different types, so any number sorts before any
// string. Integers and doubles share rank 2 because they compare by numeric value. Rank 10 means
// no known type key was found.
int typeRank(const QJsonObject& v) {
  if (v.contains("nullValue")) return 0;
  if (v.contains("booleanValue")) return 1;
  if (v.contains("integerValue") || v.contains("doubleValue")) return 2;
  if (v.contains("timestampValue")) return 3;
  if (v.contains("stringValue")) return 4;
  if (v.contains("bytesValue")) return 5;
  if (v.contains("referenceValue")) return 6;
  if (v.contains("geoPointValue")) return 7;
  if (v.contains("arrayValue")) return 8;
  if (v.contains("mapValue")) return 9;
  return 10;
}

// Needs only operator< from T, and treats two items as equal when neither is less.
template <typename T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Integers arrive as text (or, tolerated, JSON numbers); doubles as numbers or "NaN"/"Infinity"/"-0".
double asDouble(const QJsonValue& v) {
  if (v.isDouble()) return v.toDouble();
  const QString s = v.toString();
  if (s == QLatin1String("NaN")) return std::nan("");
  if (s == QLatin1String("Infinity")) return INFINITY;
  if (s == QLatin1String("-Infinity")) return -INFINITY;
  return s.toDouble();
}

// Two integers compare as 64-bit integers, because doubles cannot tell 9007199254740992 from
// 9007199254740993. A mixed pair is compared as doubles.
int compareNumbers(const QJsonObject& a, const QJsonObject& b) {
  if (a.contains("integerValue") && b.contains("integerValue")) {
    const QJsonValue x = a.value("integerValue"), y = b.value("integerValue");
    const qint64 i = x.isString() ? x.toString().toLongLong() : x.toInteger();
    const qint64 j = y.isString() ? y.toString().toLongLong() : y.toInteger();
    return threeWay(i, j);
  }
  const double x = a.contains("integerValue") ? asDouble(a.value("integerValue")) : asDouble(a.value("doubleValue"));
  const double y = b.contains("integerValue") ? asDouble(b.value("integerValue")) : asDouble(b.value("doubleValue"));
  // NaN is unequal to everything under the built-in operators, which would break sorting. Here it
  // equals itself and comes before every other number, -Infinity included.
  if (std::isnan(x)) return std::isnan(y) ? 0 : -1;  // NaN sorts first
  if (std::isnan(y)) return 1;
  return threeWay(x, y);
}

// UTF-8 byte order matches code point order. QString's own order goes by UTF-16 units and would
// put an emoji, stored as surrogates, before U+FFFD.
int compareStrings(const QString& a, const QString& b) { return threeWay(a.toUtf8(), b.toUtf8()); }

}  // namespace

// Compares segment by segment, so a parent comes before its children and "a/x" before "a-b/x".
// Comparing whole strings would reverse that pair, since '-' is below '/'.
int compareNames(const QString& a, const QString& b) {
  const QStringList x = a.split(QLatin1Char('/')), y = b.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
    if (const int c = compareStrings(x[i], y[i])) return c;
  return threeWay(x.size(), y.size());
}

// Exactly one member is required, so an object carrying two type keys is refused. The payload
// under the key is not checked.
bool isKnownValue(const QJsonObject& value) { return value.size() == 1 && typeRank(value) < 10; }

// Gives a negative, zero or positive result, by type rank first and then by content. Equal ranks
// guarantee that both sides can be read as the same kind in the switch.
int compareValues(const QJsonObject& a, const QJsonObject& b) {
  const int ra = typeRank(a), rb = typeRank(b);
  if (ra != rb) return threeWay(ra, rb);
  switch (ra) {
    case 0: return 0;
    case 1: return threeWay(a.value("booleanValue").toBool(), b.value("booleanValue").toBool());
    case 2: return compareNumbers(a, b);
    case 3: {
      // Parsing makes "…00.5Z" and "…00.500Z" equal. Text that does not parse counts as a default
      // Timestamp.
      const auto x = parseTimestamp(a.value("timestampValue").toString());
      const auto y = parseTimestamp(b.value("timestampValue").toString());
      return threeWay(x.value_or(Timestamp{}), y.value_or(Timestamp{}));
    }
    case 4: return compareStrings(a.value("stringValue").toString(), b.value("stringValue").toString());
    case 5:
      // Decoded bytes are compared because base64 text sorts differently: byte F8 is "+A==" and
      // byte 00 is "AA==", yet '+' is below 'A'.
      return threeWay(QByteArray::fromBase64(a.value("bytesValue").toString().toLatin1()),
                      QByteArray::fromBase64(b.value("bytesValue").toString().toLatin1()));
    case 6: return compareNames(a.value("referenceValue").toString(), b.value("referenceValue").toString());
    case 7: {
      const QJsonObject x = a.value("geoPointValue").toObject(), y = b.value("geoPointValue").toObject();
      if (const int c = threeWay(x.value("latitude").toDouble(), y.value("latitude").toDouble())) return c;
      return threeWay(x.value("longitude").toDouble(), y.value("longitude").toDouble());
    }
    case 8: {
      const QJsonArray x = a.value("arrayValue").toObject().value("values").toArray();
      const QJsonArray y = b.value("arrayValue").toObject().value("values").toArray();
      // The first differing element decides, and length matters only when one array is a prefix of
      // the other: [1, 2] is before [1, 2, 0], and both are before [2].
      for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
        if (const int c = compareValues(x[i].toObject(), y[i].toObject())) return c;
      return threeWay(x.size(), y.size());
    }
    case 9: {
      const QJsonObject x = a.value("mapValue").toObject().value("fields").toObject();
      const QJsonObject y = b.value("mapValue").toObject().value("fields").toObject();
      QStringList kx = x.keys(), ky = y.keys();
      // Keys are sorted by UTF-8 bytes so that the walk below does not depend on the order in
      // which QJsonObject keeps them.
      std::sort(kx.begin(), kx.end(), [](const QString& p, const QString& q) { return compareStrings(p, q) < 0; });
      std::sort(ky.begin(), ky.end(), [](const QString& p, const QString& q) { return compareStrings(p, q) < 0; });
      for (qsizetype i = 0; i < std::min(kx.size(), ky.size()); ++i) {
        // At each position the key is compared before its value, so {a: 2} comes before {b: 1}.
        if (const int c = compareStrings(kx[i], ky[i])) return c;
        if (const int c = compareValues(x.value(kx[i]).toObject(), y.value(ky[i]).toObject())) return c;
      }
      return threeWay(kx.size(), ky.size());
    }
    default: return 0;
  }
}

// Values that compareValues calls equal must get the same hash; unequal ones may collide.
size_t hashValue(const QJsonObject& v) {
  const int rank = typeRank(v);
  const size_t seed = qHash(rank);
  // -0.0 equals 0.0; every NaN equals every other.
  auto hashDouble = [](double d) { return std::isnan(d) ? size_t(0x7ff8) : qHash(d == 0 ? 0.0 : d); };
  switch (rank) {
    case 1: return qHashMulti(seed, v.value("booleanValue").toBool());
    case 2:
      // Integers are hashed as doubles so that integer 1 and double 1.0 agree. Large neighbouring
      // integers may then share a hash, which compareValues still tells apart.
      return qHashMulti(seed, hashDouble(v.contains("integerValue") ? asDouble(v.value("integerValue"))
                                                                    : asDouble(v.value("doubleValue"))));
    case 3: {
      const Timestamp t = parseTimestamp(v.value("timestampValue").toString()).value_or(Timestamp{});
      return qHashMulti(seed, t.seconds, t.nanos);
    }
    case 4: return qHashMulti(seed, v.value("stringValue").toString());
    case 5: return qHashMulti(seed, QByteArray::fromBase64(v.value("bytesValue").toString().toLatin1()));
    case 6: return qHashMulti(seed, v.value("referenceValue").toString());
    case 7: {
      const QJsonObject p = v.value("geoPointValue").toObject();
      return qHashMulti(seed, hashDouble(p.value("latitude").toDouble()), hashDouble(p.value("longitude").toDouble()));
    }
    case 8: {
      // Each element is folded into the hash so far, which makes the order of elements count.
      size_t h = seed;
      for (const QJsonValue& item : v.value("arrayValue").toObject().value("values").toArray())
        h = qHashMulti(h, hashValue(item.toObject()));
      return h;
    }
    case 9: {
      // Order-independent over the members, as compareValues sorts the keys itself.
      size_t h = seed;
      const QJsonObject fields = v.value("mapValue").toObject().value("fields").toObject();
      for (auto it = fields.begin(); it != fields.end(); ++it) h += qHashMulti(0, it.key(), hashValue(it.value().toObject()));
      return h;
    }
    default: return seed;
  }
}

namespace {
// A scalar, an empty map and an empty array each count as 1, and every enclosing map or array adds
// one.
int valueDepth(const QJsonObject& value) {
  int deepest = 0;
  if (value.contains("mapValue")) {
    deepest = fieldsDepth(value.value("mapValue").toObject().value("fields").toObject());
  } else if (value.contains("arrayValue")) {
    for (const QJsonValue& item : value.value("arrayValue").toObject().value("values").toArray())
      deepest = std::max(deepest, valueDepth(item.toObject()));
  }
  return 1 + deepest;
}
}  // namespace

// Gives the depth of the deepest field: 0 with no fields, 1 for {a: 1}, 2 for {a: {b: 1}}.
int fieldsDepth(const QJsonObject& fields) {
  int deepest = 0;
  for (auto it = fields.begin(); it != fields.end(); ++it) deepest = std::max(deepest, valueDepth(it.value().toObject()));
  return deepest;
}

// Splits a path at its dots, except inside backticks, where a backslash takes the next character
// literally. So a.`b.c` gives the two segments a and b.c.
korvel::Result<QStringList> parseFieldPath(const QString& path) {
  QStringList segments;
  QString current;
  // wasQuoted remembers that the current segment had backticks, so an explicitly quoted empty name
  // is accepted while "a..b" fails.
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const QChar c = path[i];
    if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < path.size()) current += path[++i];
      else if (c == QLatin1Char('`')) quoted = false;
      else current += c;
    } else if (c == QLatin1Char('`')) {
      quoted = wasQuoted = true;
    } else if (c == QLatin1Char('.')) {
      if (current.isEmpty() && !wasQuoted) return fail(QStringLiteral("Invalid field path: %1").arg(path));
      // A dot closes one segment and promises another, hence the + 1. With a limit of 3, the third
      // dot finds two stored segments and fails, as it would start a fourth.
      if (segments.size() + 1 >= kMaxDepth)
        return fail(QStringLiteral("A field path has at most %1 segments").arg(kMaxDepth));
      segments.append(current);
      current.clear();
      wasQuoted = false;
    } else {
      current += c;
    }
  }
  // Catches an unclosed backtick, an empty path and a trailing dot.
  if (quoted || (current.isEmpty() && !wasQuoted)) return fail(QStringLiteral("Invalid field path: %1").arg(path));
  segments.append(current);
  return segments;
}

// Gives nullopt when a step is missing, when a value on the way is not a map, or when the path is
// empty. Arrays are not entered. A stored null is still found, as a nullValue object.
std::optional<QJsonObject> valueAt(const QJsonObject& fields, const QStringList& path) {
  QJsonObject level = fields;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const auto it = level.constFind(path[i]);
    if (it == level.constEnd()) return std::nullopt;
    const QJsonObject value = it->toObject();
    if (i + 1 == path.size()) return value;
    if (!value.contains("mapValue")) return std::nullopt;
    level = value.value("mapValue").toObject().value("fields").toObject();
  }
  return std::nullopt;
}

// The path must have at least one segment. Missing parents are created, and a parent that is not a
// map is replaced: setting a.b on {a: "x"} leaves a as a map holding only b.
void setValueAt(QJsonObject& fields, const QStringList& path, const QJsonObject& value) {
  if (path.size() == 1) {
    fields.insert(path.first(), value);
    return;
  }
  QJsonObject child = fields.value(path.first()).toObject();
  QJsonObject childFields =
      child.contains("mapValue") ? child.value("mapValue").toObject().value("fields").toObject() : QJsonObject();
  setValueAt(childFields, path.mid(1), value);
  // childFields is a copy, so the changed map has to be wrapped and stored back at every level.
  fields.insert(path.first(), QJsonObject{{"mapValue", QJsonObject{{"fields", childFields}}}});
}

// Takes a non-empty path and never creates parents. Removing a.b from {a: {b: 1}} leaves a as an
// empty map.
void removeValueAt(QJsonObject& fields, const QStringList& path) {
  if (path.size() == 1) {
    fields.remove(path.first());
    return;
  }
  const QJsonObject child = fields.value(path.first()).toObject();
  if (!child.contains("mapValue")) return;
  QJsonObject childFields = child.value("mapValue").toObject().value("fields").toObject();
  removeValueAt(childFields, path.mid(1));
  fields.insert(path.first(), QJsonObject{{"mapValue", QJsonObject{{"fields", childFields}}}});
}

// The number is written as text because a 64-bit integer may exceed what a JSON double holds
// exactly.
QJsonObject integerValue(qint64 n) { return QJsonObject{{"integerValue", QString::number(n)}}; }
QJsonObject timestampValue(qint64 micros) { return QJsonObject{{"timestampValue", formatMicros(micros)}}; }

QJsonObject toValue(const QJsonValue& plain) {
  switch (plain.type()) {
    case QJsonValue::Bool: return QJsonObject{{"booleanValue", plain.toBool()}};
    case QJsonValue::Double: {
      const double d = plain.toDouble();
      // Whole numbers below 2^53 in size become integers, so 3.0 turns into integerValue "3" while
      // 2.5 stays a double. From 2^53 on, a double no longer represents every integer, so the
      // value is kept as a double.
      if (std::floor(d) == d && std::abs(d) < 9007199254740992.0) return integerValue(static_cast<qint64>(d));
      return QJsonObject{{"doubleValue", d}};
    }
    case QJsonValue::String: return QJsonObject{{"stringValue", plain.toString()}};
    case QJsonValue::Array: {
      QJsonArray values;
      for (const QJsonValue& item : plain.toArray()) values.append(toValue(item));
      return QJsonObject{{"arrayValue", QJsonObject{{"values", values}}}};
    }
    case QJsonValue::Object: return QJsonObject{{"mapValue", QJsonObject{{"fields", toFields(plain.toObject())}}}};
    default: return QJsonObject{{"nullValue", "NULL_VALUE"}};
  }
}

QJsonObject toFields(const QJsonObject& plain) {
  QJsonObject fields;
  for (auto it = plain.begin(); it != plain.end(); ++it) fields.insert(it.key(), toValue(it.value()));
  return fields;
}

// Drops the type tag, so the way back is lossy: timestamps, bytes and references become plain
// strings, which toValue would turn into stringValue. Null and unrecognized values both give JSON
// null.
QJsonValue fromValue(const QJsonObject& value) {
  if (value.contains("booleanValue")) return value.value("booleanValue").toBool();
  if (value.contains("integerValue")) {
    const QJsonValue v = value.value("integerValue");
    return v.isString() ? QJsonValue(v.toString().toLongLong()) : QJsonValue(v.toInteger());
  }
  if (value.contains("doubleValue")) return asDouble(value.value("doubleValue"));
  if (value.contains("timestampValue")) return value.value("timestampValue").toString();
  if (value.contains("stringValue")) return value.value("stringValue").toString();
  if (value.contains("bytesValue")) return value.value("bytesValue").toString();
  if (value.contains("referenceValue")) return value.value("referenceValue").toString();
  if (value.contains("geoPointValue")) return value.value("geoPointValue").toObject();
  if (value.contains("arrayValue")) {
    QJsonArray out;
    for (const QJsonValue& item : value.value("arrayValue").toObject().value("values").toArray())
      out.append(fromValue(item.toObject()));
    return out;
  }
  if (value.contains("mapValue")) return fromFields(value.value("mapValue").toObject().value("fields").toObject());
  return QJsonValue::Null;
}

QJsonObject fromFields(const QJsonObject& fields) {
  QJsonObject out;
  for (auto it = fields.begin(); it != fields.end(); ++it) out.insert(it.key(), fromValue(it.value().toObject()));
  return out;
}

}  // namespace localcloud::firestore
