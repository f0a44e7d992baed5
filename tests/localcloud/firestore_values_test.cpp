// Value ordering, field paths and timestamps of the Firestore REST encoding.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "firestore/values.h"

namespace localcloud::firestore {
namespace {

// Text that doesn't parse gives an empty object here instead of an error, so a typo in a literal
// shows up only as a failed expectation further on.
QJsonObject v(const char* json) { return QJsonDocument::fromJson(json).object(); }

// The table holds one chain through the types and through the values within a type. "B" comes
// before "a" and "é" after both, which is the order of their UTF-8 bytes (0x42, 0x61, 0xC3) and
// not a dictionary order.
TEST(FirestoreValues, OrderAcrossAndWithinTypes) {
  // Each entry sorts strictly before the next.
  const char* ascending[] = {
      R"({"nullValue":"NULL_VALUE"})",
      R"({"booleanValue":false})",
      R"({"booleanValue":true})",
      R"({"doubleValue":"NaN"})",
      R"({"doubleValue":"-Infinity"})",
      R"({"integerValue":"-5"})",
      R"({"doubleValue":1.5})",
      R"({"integerValue":"2"})",
      R"({"integerValue":"9007199254740993"})",
      R"({"timestampValue":"2025-01-01T00:00:00Z"})",
      R"({"timestampValue":"2025-01-01T00:00:00.000000001Z"})",
      R"({"stringValue":"B"})",
      R"({"stringValue":"a"})",
      R"({"stringValue":"é"})",
      R"({"bytesValue":"AA=="})",
      R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})",
      R"({"referenceValue":"projects/p/databases/(default)/documents/a/b/c/d"})",
      R"({"geoPointValue":{"latitude":1,"longitude":2}})",
      R"({"arrayValue":{"values":[{"integerValue":"1"}]}})",
      R"({"arrayValue":{"values":[{"integerValue":"1"},{"integerValue":"0"}]}})",
      R"({"mapValue":{"fields":{"a":{"integerValue":"1"}}}})",
  };
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(compareValues(v(ascending[i]), v(ascending[i + 1])), 0) << ascending[i] << " < " << ascending[i + 1];
    // Swapping the arguments must flip the sign; a comparison that returned a negative number for
    // every pair would pass the first check alone.
    EXPECT_GT(compareValues(v(ascending[i + 1]), v(ascending[i])), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Numbers compare by value across integer and double; timestamps by value across precision.
  EXPECT_EQ(compareValues(v(R"({"integerValue":"3"})"), v(R"({"doubleValue":3.0})")), 0);
  // A fraction is read as a decimal, so .5 and .500000000 both mean 500000000 nanoseconds.
  EXPECT_EQ(compareValues(v(R"({"timestampValue":"2025-01-01T00:00:00.5Z"})"),
                          v(R"({"timestampValue":"2025-01-01T00:00:00.500000000Z"})")),
            0);
}

// Backticks keep a dot inside one segment, so a.`b.c`.d has three segments and not four. Within
// them a backslash makes the next backtick a literal one.
TEST(FirestoreValues, FieldPaths) {
  struct Case {
    const char* text;
    QStringList segments;
  } good[] = {
      {"a", {"a"}},
      {"m.nested.x", {"m", "nested", "x"}},
      {"`new field`", {"new field"}},
      {"a.`b.c`.d", {"a", "b.c", "d"}},
      {"`with \\` tick`", {"with ` tick"}},
  };
  for (const Case& c : good) {
    auto parsed = parseFieldPath(QString::fromUtf8(c.text));
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*parsed, c.segments) << c.text;
  }
  for (const char* bad : {"", "a..b", ".a", "a.", "`open"}) EXPECT_FALSE(parseFieldPath(bad).ok()) << bad;
}

TEST(FirestoreValues, NestedSetAndRemoveKeepSiblings) {
  QJsonObject fields = v(R"({"m":{"mapValue":{"fields":{"a":{"integerValue":"1"},"b":{"integerValue":"2"}}}}})");
  setValueAt(fields, {"m", "c", "d"}, v(R"({"stringValue":"x"})"));
  removeValueAt(fields, {"m", "a"});
  // Neither segment exists, and the comparison of the whole object below would show an "absent"
  // map created on the way.
  removeValueAt(fields, {"absent", "deeper"});
  EXPECT_EQ(fromFields(fields), QJsonDocument::fromJson(R"({"m":{"b":2,"c":{"d":"x"}}})").object());
}

TEST(FirestoreValues, TimestampsParseOnlyTheSdkForm) {
  const auto t = parseTimestamp("2026-12-15T12:40:58.691869000Z");
  ASSERT_TRUE(t);
  // The nanoseconds 691869000 are exactly 691869 microseconds, so this input loses nothing and
  // prints with six digits.
  EXPECT_EQ(formatMicros(toMicros(*t)), "2026-12-15T12:40:58.691869Z");
  EXPECT_EQ(parseTimestamp("2025-01-01T00:00:00Z")->nanos, 0);
  // The first entry is a valid instant but spells UTC as an offset instead of Z; the last has ten
  // fraction digits, one more than nanoseconds can hold.
  for (const char* bad : {"2025-01-01T00:00:00+00:00", "2025-13-01T00:00:00Z", "yesterday", "2025-01-01T00:00:00.1234567890Z"})
    EXPECT_FALSE(parseTimestamp(bad)) << bad;
}

TEST(FirestoreValues, PlainJsonRoundTrip) {
  const QJsonObject plain = QJsonDocument::fromJson(
      R"({"s":"x","i":42,"d":1.5,"b":true,"n":null,"arr":[1,"two",{"k":false}],"m":{"deep":{"x":-3}}})").object();
  const QJsonObject fields = toFields(plain);
  // Integers travel as strings, since a JSON number read as a double can't hold each 64-bit value;
  // doubles stay JSON numbers.
  EXPECT_EQ(fields.value("i").toObject().value("integerValue").toString(), "42");
  EXPECT_EQ(fields.value("d").toObject().value("doubleValue").toDouble(), 1.5);
  EXPECT_EQ(fromFields(fields), plain);
}

}  // namespace
}  // namespace localcloud::firestore
