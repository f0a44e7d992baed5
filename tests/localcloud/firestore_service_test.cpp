// Firestore calls straight on the service with a real SQLite file: recorded SDK exchanges
// replayed, commit atomicity and preconditions, query ordering and cursors, confinement.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "firestore/firestore_service.h"
#include "firestore/values.h"

namespace localcloud::firestore {
namespace {

// Requests carry full names that start with this root, while the store and the parent argument of
// runQuery take the path below it, such as users/u1.
const QString kRoot = "projects/korvel-local/databases/(default)/documents";

// Text that does not parse gives an empty object without an error, so a typo in a literal shows up
// only in later checks.
QJsonObject json(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

class FirestoreServiceTest : public ::testing::Test {
 protected:
  // Built from the bottom up: the store works on the open database and the service on the store,
  // each through a reference to the one before.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    auto db = Database::open(dir_.filePath("db.sqlite"));
    ASSERT_TRUE(db.ok()) << db.error().toStdString();
    db_ = std::move(*db);
    store_ = std::make_unique<DocumentStore>(*db_);
    service_ = std::make_unique<FirestoreService>(*store_, "korvel-local");
  }

  // An empty optional means that the commit succeeded. The reply is dropped; tests that need
  // commitTime call the service directly. Without a uid the commit runs for no particular user,
  // which the tests not concerned with confinement rely on.
  std::optional<CallError> commit(const QJsonObject& body, const QString& uid = {}) {
    QJsonObject out;
    return service_->commit(body, uid, out);
  }
  // Builds one update write. The members of extra land beside "update", where currentDocument,
  // updateMask and updateTransforms belong, and not inside the document.
  QJsonObject set(const QString& path, const QByteArray& fields, const QJsonObject& extra = {}) {
    QJsonObject write{{"update", QJsonObject{{"name", kRoot + "/" + path}, {"fields", json(fields)}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) write.insert(it.key(), it.value());
    return write;
  }
  // Takes the path without kRoot. The optional is empty for a document that does not exist, so
  // callers dereference it only for paths they have written.
  std::optional<Document> stored(const QString& path) { return *store_->get(path); }
  // Returns the last name segment of each document in reply order, so a comparison checks both
  // selection and sorting. Rows without a document are skipped.
  QStringList queryIds(const QString& parent, const QByteArray& structuredQuery) {
    QJsonArray out;
    const auto error = service_->runQuery(parent, QJsonObject{{"structuredQuery", json(structuredQuery)}}, {}, out);
    EXPECT_FALSE(error) << (error ? error->message.toStdString() : "");
    QStringList ids;
    for (const QJsonValue& row : out) {
      const QString name = row.toObject().value("document").toObject().value("name").toString();
      if (!name.isEmpty()) ids.append(name.section('/', -1));
    }
    return ids;
  }

  // Members are destroyed in reverse order: service, store, database and finally the directory, so
  // nothing outlives what it refers to and the database is gone before its file is removed.
  QTemporaryDir dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<DocumentStore> store_;
  std::unique_ptr<FirestoreService> service_;
};

// Strips what differs between runs: document versions, read times and server timestamps
// (the recording's own data values all lie before 2026).
QJsonValue withoutTimes(const QJsonValue& value) {
  if (value.isArray()) {
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) out.append(withoutTimes(item));
    return out;
  }
  if (!value.isObject()) return value;
  QJsonObject out;
  const QJsonObject in = value.toObject();
  for (auto it = in.begin(); it != in.end(); ++it) {
    // Dropped at any depth, so a data field with one of these names would be left out of the
    // comparison as well.
    if (it.key() == "readTime" || it.key() == "updateTime" || it.key() == "createTime" || it.key() == "commitTime") continue;
    // Comparing as text works because the timestamps begin with the year: "2025-12-31…" sorts
    // before "2026" and "2026-01-01…" after it. Older values are kept and must match exactly.
    if (it.key() == "timestampValue" && it.value().toString() >= "2026") {
      out.insert(it.key(), "server time");
      continue;
    }
    // Only the number of transform results is compared; their values are not.
    if (it.key() == "transformResults") {
      out.insert(it.key(), static_cast<int>(it.value().toArray().size()));
      continue;
    }
    out.insert(it.key(), withoutTimes(it.value()));
  }
  return out;
}

TEST_F(FirestoreServiceTest, ReplaysRecordedSdkExchanges) {
  // The macro must expand to a string literal, since it is joined with the file name at compile
  // time.
  QFile file(QStringLiteral(KORVEL_LOCALCLOUD_FIXTURES "/firestore_exchanges.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonArray exchanges = QJsonDocument::fromJson(file.readAll()).object().value("exchanges").toArray();
  // Recorded update times stand in our own in preconditions.
  QHash<QString, QString> times;  // recorded document name → our latest updateTime
  // A mark is an entry of its own and applies to the exchanges after it until the next mark.
  QString mark;
  int replayed = 0;
  for (const QJsonValue& item : exchanges) {
    const QJsonObject ex = item.toObject();
    if (ex.contains("mark")) {
      mark = ex.value("mark").toString();
      continue;
    }
    const QJsonObject response = ex.value("response").toObject();
    const int status = response.value("status").toInt();
    // The server in the recording forced a conflict here; 403 comes from the missing token.
    if (mark.contains("conflicting write") || status == 403) continue;
    const QString path = ex.value("path").toString();
    // The operation follows the last colon: a path ending in /documents/users/u1:runQuery gives
    // the operation runQuery and the parent users/u1. For a call on the root itself, the parent
    // comes out empty.
    const qsizetype colon = path.lastIndexOf(':');
    const QString op = path.mid(colon + 1);
    QJsonObject body = json(ex.value("bodyRaw").toString().toUtf8());
    const QString prefix = "/v1/" + kRoot;
    const QString parent = path.left(colon).mid(prefix.size() + 1);
    SCOPED_TRACE(QStringLiteral("seq %1 %2").arg(ex.value("seq").toInt()).arg(op).toStdString());

    QJsonValue ours;
    std::optional<CallError> error;
    if (op == "commit") {
      QJsonArray writes = body.value("writes").toArray();
      for (qsizetype i = 0; i < writes.size(); ++i) {
        QJsonObject w = writes[i].toObject();
        QJsonObject pre = w.value("currentDocument").toObject();
        // Our store assigns its own update times, so a recorded one could not match. It is
        // replaced by the version last seen for that document, which means the exchanges must be
        // replayed in order.
        if (pre.contains("updateTime")) {
          pre["updateTime"] = times.value(w.value("update").toObject().value("name").toString());
          // QJson containers hand out copies, so the change has to be written back at each level:
          // into the write, the array and then the body.
          w["currentDocument"] = pre;
          writes[i] = w;
        }
      }
      body["writes"] = writes;
      QJsonObject out;
      error = service_->commit(body, {}, out);
      ours = out;
    } else if (op == "batchGet") {
      QJsonArray out;
      error = service_->batchGet(body, {}, out);
      ours = out;
    } else {
      QJsonArray out;
      error = service_->runQuery(parent, body, {}, out);
      ours = out;
    }
    // A call without an error stands for status 200. A mismatch ends the test, because later
    // exchanges build on the state this one leaves.
    ASSERT_EQ(error ? error->httpStatus : 200, status) << (error ? error->message.toStdString() : "");
    if (error) {
      // For an expected failure only the status name is compared, not the message, and the
      // exchange does not count as replayed.
      EXPECT_EQ(error->status, response.value("body").toObject().value("error").toObject().value("status").toString().toLatin1());
      continue;
    }
    // Remember our versions for later preconditions.
    for (const QJsonValue& row : ours.isArray() ? ours.toArray() : QJsonArray{}) {
      // Only rows with a "found" member update the map, as batchGet replies have. A commit reply
      // is an object and is not searched at all.
      const QJsonObject found = row.toObject().value("found").toObject();
      if (!found.isEmpty()) times.insert(found.value("name").toString(), found.value("updateTime").toString());
    }
    // Comparing compact text gives a readable difference on failure. QJsonObject keeps its keys
    // sorted, so the order of keys in the recording does not matter.
    const auto text = [](const QJsonValue& v) {
      return QJsonDocument(v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject())).toJson(QJsonDocument::Compact).toStdString();
    };
    EXPECT_EQ(text(withoutTimes(ours)), text(withoutTimes(response.value("body"))));
    ++replayed;
  }
  // Guards against a recording that is empty or almost wholly skipped, which would otherwise pass
  // without checking anything.
  EXPECT_GT(replayed, 20);
}

TEST_F(FirestoreServiceTest, CommitIsAllOrNothing) {
  ASSERT_FALSE(commit(QJsonObject{{"writes", QJsonArray{set("users/u1/a/x", R"({"n":{"integerValue":"1"}})")}}}));
  // The first write is valid alone, but the second requires a document y that does not exist. The
  // whole commit must fail, so n is still 1 afterwards and not 2.
  const auto failed = commit(QJsonObject{{"writes", QJsonArray{
      set("users/u1/a/x", R"({"n":{"integerValue":"2"}})"),
      set("users/u1/a/y", R"({"n":{"integerValue":"1"}})", QJsonObject{{"currentDocument", QJsonObject{{"exists", true}}}}),
  }}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->httpStatus, 404);
  EXPECT_EQ(fromFields(stored("users/u1/a/x")->fields).value("n").toInt(), 1);

  // The opposite condition: x exists, so requiring its absence fails with a different status from
  // the missing document above.
  const auto exists = commit(QJsonObject{{"writes", QJsonArray{set("users/u1/a/x", "{}", QJsonObject{{"currentDocument", QJsonObject{{"exists", false}}}})}}});
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->status, "FAILED_PRECONDITION");
  const auto stale = commit(QJsonObject{{"writes", QJsonArray{set("users/u1/a/x", "{}", QJsonObject{{"currentDocument", QJsonObject{{"updateTime", "2020-01-01T00:00:00.000000000Z"}}}})}}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->httpStatus, 400);
  EXPECT_EQ(stale->status, "FAILED_PRECONDITION");
  // A matching version, written with the SDK's nine digits, passes.
  const QString version = formatMicros(stored("users/u1/a/x")->updateUs).chopped(1) + "000Z";
  // Padding turns a fraction such as .123456Z into .123456000Z, which is the same instant, so the
  // precondition has to hold.
  EXPECT_FALSE(commit(QJsonObject{{"writes", QJsonArray{set("users/u1/a/x", "{}", QJsonObject{{"currentDocument", QJsonObject{{"updateTime", version}}}})}}}));
}

TEST_F(FirestoreServiceTest, TransformsApplyInOrderWithinOneCommit) {
  // The empty field mask matters: the update then changes no fields itself, and only the
  // transforms do. Without a mask, the second write would replace the document and count would
  // start again from nothing.
  const QJsonObject transforms{{"updateTransforms", QJsonArray{
      json(R"({"fieldPath":"count","increment":{"integerValue":"2"}})"),
      json(R"({"fieldPath":"at","setToServerValue":"REQUEST_TIME"})"),
      json(R"({"fieldPath":"tags","appendMissingElements":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}})"),
  }}, {"updateMask", json(R"({"fieldPaths":[]})")}};
  QJsonObject out;
  // The same write is sent twice in one commit, so the second must see the result of the first:
  // count goes from 0 to 2 to 4, while a and b are already in tags and are not added again.
  ASSERT_FALSE(service_->commit(QJsonObject{{"writes", QJsonArray{set("users/u1/t/x", "{}", transforms), set("users/u1/t/x", "{}", transforms)}}}, {}, out));
  const QJsonObject plain = fromFields(stored("users/u1/t/x")->fields);
  EXPECT_EQ(plain.value("count").toInt(), 4);
  EXPECT_EQ(plain.value("tags").toArray(), (QJsonArray{"a", "b"}));
  // The server time is the commit's own time, the same value that the reply reports.
  EXPECT_EQ(plain.value("at").toString(), out.value("commitTime").toString());
}

TEST_F(FirestoreServiceTest, ArrayTransformsTreatEqualValuesAsOne) {
  ASSERT_FALSE(commit(QJsonObject{{"writes", QJsonArray{set("users/u1/t/x", R"({"tags":{"arrayValue":{"values":[
      {"integerValue":"1"},{"doubleValue":0},{"mapValue":{"fields":{"a":{"stringValue":"x"},"b":{"booleanValue":true}}}}]}}})")}}}));
  // Pastes the transform kind in as a JSON key, giving
  // {"fieldPath":"tags","appendMissingElements":{"values":[…]}} for the first call. The values
  // text must be a complete JSON array.
  auto transform = [](const char* kind, const QByteArray& values) {
    return QJsonObject{{"transform", QJsonObject{{"document", kRoot + "/users/u1/t/x"},
        {"fieldTransforms", QJsonArray{json(R"({"fieldPath":"tags",")" + QByteArray(kind) + R"(":{"values":)" + values + "}}")}}}}};
  };
  // 1.0 is 1, -0.0 is 0, maps compare by members; only "new" and the second 2 are missing.
  ASSERT_FALSE(commit(QJsonObject{{"writes", QJsonArray{transform("appendMissingElements", R"([{"doubleValue":1.0},
      {"doubleValue":-0.0},{"mapValue":{"fields":{"b":{"booleanValue":true},"a":{"stringValue":"x"}}}},
      {"stringValue":"new"},{"integerValue":"2"},{"doubleValue":2}])")}}}));
  // The stored elements keep their places and the new ones follow in the order sent.
  EXPECT_EQ(fromFields(stored("users/u1/t/x")->fields).value("tags").toArray(),
            (QJsonArray{1, 0, QJsonObject{{"a", "x"}, {"b", true}}, "new", 2}));
  // Removal uses the same equality: the double 1 removes the stored integer 1.
  ASSERT_FALSE(commit(QJsonObject{{"writes", QJsonArray{transform("removeAllFromArray", R"([{"doubleValue":1},{"stringValue":"new"}])")}}}));
  EXPECT_EQ(fromFields(stored("users/u1/t/x")->fields).value("tags").toArray(), (QJsonArray{0, QJsonObject{{"a", "x"}, {"b", true}}, 2}));
}

// A path or a nesting beyond the limits is refused with a clear error and the stored document kept.
TEST_F(FirestoreServiceTest, RefusesOversizedTransformsAndTooDeepFields) {
  // The "keep" field is the witness: it is read again after each case below, accepted or refused.
  ASSERT_FALSE(commit(QJsonObject{{"writes", QJsonArray{set("users/u1/t/x", R"({"keep":{"stringValue":"me"}})")}}}));
  // The numbers 0 to n-1 are all different, so no element is dropped as a duplicate and n is the
  // true size.
  auto elements = [](int n) {
    QJsonArray values;
    for (int i = 0; i < n; ++i) values.append(QJsonObject{{"integerValue", QString::number(i)}});
    return values;
  };
  // For example, three segments give f0.f1.f2.
  auto path = [](int segments) {
    QStringList parts;
    for (int i = 0; i < segments; ++i) parts << QStringLiteral("f%1").arg(i);
    return parts.join('.');
  };
  // Level 1 is the bare string, and each further level wraps it in a map with the single key m, so
  // nested(3) is a string inside two maps.
  auto nested = [](int levels) {
    QJsonObject value{{"stringValue", "deep"}};
    for (int i = 1; i < levels; ++i) value = QJsonObject{{"mapValue", QJsonObject{{"fields", QJsonObject{{"m", value}}}}}};
    return value;
  };
  auto transformWrite = [](const QString& fieldPath, const char* kind, const QJsonArray& values) {
    return QJsonObject{{"transform", QJsonObject{{"document", kRoot + "/users/u1/t/x"},
        {"fieldTransforms", QJsonArray{QJsonObject{{"fieldPath", fieldPath}, {kind, QJsonObject{{"values", values}}}}}}}}};
  };
  // Puts the same path in the mask and in a transform, so both have to accept its length. The mask
  // names nothing else, which leaves "keep" alone.
  auto maskWrite = [](const QString& fieldPath) {
    return QJsonObject{{"update", QJsonObject{{"name", kRoot + "/users/u1/t/x"}, {"fields", QJsonObject{}}}},
                       {"updateMask", QJsonObject{{"fieldPaths", QJsonArray{fieldPath}}}},
                       {"updateTransforms", QJsonArray{QJsonObject{{"fieldPath", fieldPath}, {"setToServerValue", "REQUEST_TIME"}}}}};
  };
  // Limits are tried on both sides: 400 elements, 20 path segments and 20 levels pass, one more of
  // each fails. Refusing 401 removals shows that the limit counts the values sent, since a removal
  // cannot make the array longer. In the last case path and value are each within bounds, but the
  // depths add up: 19 segments plus 2 levels is already 21.
  struct Case {
    const char* name;
    QJsonObject write;
    bool accepted;
  } cases[] = {
      {"400 elements appended", transformWrite("a", "appendMissingElements", elements(400)), true},
      {"401 elements appended", transformWrite("a", "appendMissingElements", elements(401)), false},
      {"401 elements removed", transformWrite("a", "removeAllFromArray", elements(401)), false},
      {"20-segment path", maskWrite(path(20)), true},
      {"21-segment path", maskWrite(path(21)), false},
      {"400-segment path", maskWrite(path(400)), false},
      {"value nested 20 deep", QJsonObject{{"update", QJsonObject{{"name", kRoot + "/users/u1/t/y"}, {"fields", QJsonObject{{"v", nested(20)}}}}}}, true},
      {"value nested 21 deep", QJsonObject{{"update", QJsonObject{{"name", kRoot + "/users/u1/t/y"}, {"fields", QJsonObject{{"v", nested(21)}}}}}}, false},
      {"array of maps at a 19-segment path", transformWrite(path(19), "appendMissingElements", QJsonArray{nested(2)}), false},
  };
  // The cases share one database, so a case starts from what the accepted ones before it stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = commit(QJsonObject{{"writes", QJsonArray{c.write}}});
    EXPECT_EQ(!error, c.accepted) << (error ? error->message.toStdString() : "");
    if (error) EXPECT_EQ(error->httpStatus, 400);
    EXPECT_EQ(fromFields(stored("users/u1/t/x")->fields).value("keep").toString(), "me");
  }
}

TEST_F(FirestoreServiceTest, QueriesOrderFilterAndPageWithCursors) {
  QJsonArray writes;
  // startedAt: d=3, b=2, c=2, a=1; e has no startedAt and drops out of ordered queries.
  const std::pair<const char*, const char*> docs[] = {{"a", "1"}, {"b", "2"}, {"c", "2"}, {"d", "3"}};
  for (const auto& [id, at] : docs)
    writes.append(set(QStringLiteral("users/u1/m/%1").arg(id), QStringLiteral(R"({"startedAt":{"integerValue":"%1"},"kind":{"stringValue":"%2"}})").arg(at, QString(id) < "c" ? "x" : "y").toUtf8()));
  writes.append(set("users/u1/m/e", R"({"kind":{"stringValue":"x"}})"));
  // This value would sort first in descending order, so it shows up at once if a query strays
  // outside collection m.
  writes.append(set("users/u1/other/z", R"({"startedAt":{"integerValue":"9"}})"));
  ASSERT_FALSE(commit(QJsonObject{{"writes", writes}}));

  // The second key settles the tie between b and c, which both have startedAt 2: descending by
  // name puts c before b.
  const QByteArray desc = R"("orderBy":[{"field":{"fieldPath":"startedAt"},"direction":"DESCENDING"},{"field":{"fieldPath":"__name__"},"direction":"DESCENDING"}])";
  const QByteArray from = R"("from":[{"collectionId":"m"}])";
  const QString ref = kRoot + "/users/u1/m/";
  // A cursor may give values for only the first sort keys. With startedAt 2 alone, "before": true
  // starts ahead of both c and b, giving c, b, a; as an end it stops there, leaving d. With the
  // reference to c added and "before": false, the page starts just after c and gives b, a. The
  // limit is accepted both as a plain number and as an object with "value"; offset 1 skips d
  // first, so limit 2 gives c, b.
  struct Case {
    QByteArray query;
    QStringList ids;
  } cases[] = {
      {"{" + from + "," + desc + "}", {"d", "c", "b", "a"}},
      {"{" + from + "," + desc + R"(,"limit":2})", {"d", "c"}},
      {"{" + from + "," + desc + R"(,"startAt":{"before":false,"values":[{"integerValue":"2"},{"referenceValue":")" + ref.toUtf8() + R"(c"}]}})", {"b", "a"}},
      {"{" + from + "," + desc + R"(,"startAt":{"before":true,"values":[{"integerValue":"2"}]}})", {"c", "b", "a"}},
      {"{" + from + "," + desc + R"(,"endAt":{"before":true,"values":[{"integerValue":"2"}]}})", {"d"}},
      {"{" + from + "," + desc + R"(,"offset":1,"limit":{"value":2}})", {"c", "b"}},
      {"{" + from + R"(,"orderBy":[{"field":{"fieldPath":"startedAt"}}]})", {"a", "b", "c", "d"}},
      {"{" + from + R"(,"where":{"fieldFilter":{"field":{"fieldPath":"kind"},"op":"EQUAL","value":{"stringValue":"x"}}}})", {"a", "b", "e"}},
      {"{" + from + R"(,"where":{"fieldFilter":{"field":{"fieldPath":"startedAt"},"op":"GREATER_THAN","value":{"integerValue":"1"}}},"orderBy":[{"field":{"fieldPath":"startedAt"}}]})", {"b", "c", "d"}},
  };
  // Without an explicit name order, ties and unordered results come out by ascending name.
  // Document e appears in the filter on kind because that query does not sort by startedAt.
  for (const Case& c : cases) EXPECT_EQ(queryIds("users/u1", c.query), c.ids) << c.query.constData();
}

TEST_F(FirestoreServiceTest, EachUserReachesOnlyTheirOwnTree) {
  // Both documents are written as u1, so the commit also shows that users may write their own root
  // document and what lies below it.
  ASSERT_FALSE(commit(QJsonObject{{"writes", QJsonArray{set("users/u1", "{}"), set("users/u1/m/a", "{}")}}}, "u1"));
  // users/u10 begins with the same text as users/u1, so the check has to compare whole segments.
  // other/u1 has the right id in the wrong collection.
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {{"users/u1", true}, {"users/u1/m/a", true}, {"users/u10", false}, {"users/u2/m/a", false}, {"other/u1", false}};
  for (const Case& c : cases) {
    QJsonArray out;
    const auto error = service_->batchGet(QJsonObject{{"documents", QJsonArray{kRoot + "/" + c.path}}}, "u1", out);
    EXPECT_EQ(!error, c.allowed) << c.path;
    if (error) EXPECT_EQ(error->httpStatus, 403);
    // The same path is tried as a write, so reading and writing must follow one rule.
    EXPECT_EQ(!commit(QJsonObject{{"writes", QJsonArray{set(c.path, "{}")}}}, "u1"), c.allowed) << c.path;
  }
  QJsonArray out;
  // Listing the users collection is refused even though u1 has a document in it, because the query
  // would reach across all users.
  EXPECT_TRUE(service_->runQuery("", json(R"({"structuredQuery":{"from":[{"collectionId":"users"}]}})"), "u1", out));
  EXPECT_TRUE(service_->runQuery("users/u2", json(R"({"structuredQuery":{"from":[{"collectionId":"m"}]}})"), "u1", out));
  // The path lies in the user's own tree but has three segments, so it names a collection and not
  // a document. That is a malformed request, answered with 400 and not 403.
  const auto bad = service_->batchGet(QJsonObject{{"documents", QJsonArray{kRoot + "/users/u1/m"}}}, "u1", out);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->httpStatus, 400);
}

}  // namespace
}  // namespace localcloud::firestore
