// Firestore REST values as clients send them: ordering, hashing, depth, field paths and
// timestamps over any decoded document fields.
#include <QJsonArray>
#include <QJsonDocument>

#include "firestore/values.h"
#include "fuzz_support.h"

namespace fs = localcloud::firestore;

namespace {
// Only the sign of a comparison is checked, not its size: sign(5) is 1 - 0 = 1 and sign(-3) is 0 -
// 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray raw = fuzz::bytes(data, size);
  const QJsonDocument doc = QJsonDocument::fromJson(raw);
  const QJsonObject fields = doc.isObject() ? doc.object() : QJsonObject();

  QList<QJsonObject> values;
  // At most 16 values come from an object, so the nested loops below make at most 256 pairs of
  // them. A field that is not an object becomes an empty value and is compared too.
  for (auto it = fields.begin(); it != fields.end() && values.size() < 16; ++it) values.append(it.value().toObject());
  if (doc.isArray()) {
    for (const QJsonValue& v : doc.array()) values.append(fs::toValue(v));  // plain JSON from a callable
  }
  for (const QJsonObject& a : values) {
    FUZZ_CHECK(fs::compareValues(a, a) == 0);
    (void)fs::isKnownValue(a);
    (void)fs::fromValue(a);
    for (const QJsonObject& b : values) {
      const int ab = fs::compareValues(a, b);
      FUZZ_CHECK(sign(ab) == -sign(fs::compareValues(b, a)));
      // Hash lookups compare in full only within one hash, so two equal values with different
      // hashes would never be found equal there.
      if (ab == 0) FUZZ_CHECK(fs::hashValue(a) == fs::hashValue(b));
    }
  }
  FUZZ_CHECK(fs::fieldsDepth(fields) >= 0);
  const QJsonObject plain = fs::fromFields(fields);
  (void)fs::toFields(plain);

  // Field paths: the raw text, and every key of the document.
  QStringList texts{QString::fromUtf8(raw)};
  for (auto it = fields.begin(); it != fields.end() && texts.size() < 8; ++it) texts.append(it.key());
  for (const QString& text : texts) {
    const auto path = fs::parseFieldPath(text);
    if (!path) continue;
    FUZZ_CHECK(!path->isEmpty() && path->size() <= fs::kMaxDepth, text);
    // Each path starts from a fresh copy, so one path's edits cannot hide a failure of the next.
    QJsonObject copy = fields;
    const QJsonObject marker{{"stringValue", "fuzz"}};
    fs::setValueAt(copy, *path, marker);
    const auto back = fs::valueAt(copy, *path);
    FUZZ_CHECK(back && *back == marker, text);
    fs::removeValueAt(copy, *path);
    FUZZ_CHECK(!fs::valueAt(copy, *path), text);
    (void)fs::valueAt(fields, *path);
  }

  if (const auto t = fs::parseTimestamp(QString::fromUtf8(raw))) {
    FUZZ_CHECK(t->nanos >= 0 && t->nanos < 1000000000);
    // Digits finer than a microsecond may be lost here, so the round trip is compared from the
    // microsecond value on, not from the text.
    const qint64 micros = fs::toMicros(*t);
    const auto again = fs::parseTimestamp(fs::formatMicros(micros));
    FUZZ_CHECK(again && fs::toMicros(*again) == micros, QString::fromUtf8(raw));
  }
  return 0;
}
