/*
 * Answers Firestore REST calls for batchGet, commit and runQuery out of a DocumentStore. The route
 * set up by mount splits the operation from the URL, authenticates the caller, parses the body and
 * calls the matching method, which returns an error or fills its output. A caller with a uid is
 * confined to paths under its own user document. A commit is worked out wholly in memory and
 * stored in one step, while a query loads one collection and filters, sorts and pages it here.
 */
#include "firestore_service.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "firestore/values.h"
#include "server/local_cloud.h"
#include "server/paths.h"

namespace localcloud::firestore {

namespace {

// Measured on the compact JSON of the fields as they would be stored, after masks and transforms
// have been applied.
constexpr qsizetype kMaxDocumentBytes = 1024 * 1024;
constexpr int kMaxWritesPerCommit = 500;
// Elements of one arrayUnion/arrayRemove transform.
constexpr qsizetype kMaxTransformElements = 400;

// The three parts are the HTTP status, the status name and the message; the route passes them on
// to the client as they are.
CallError invalid(const QString& message) { return {400, "INVALID_ARGUMENT", message}; }
CallError denied() { return {403, "PERMISSION_DENIED", QStringLiteral("Missing or insufficient permissions.")}; }
CallError internal(const QString& message) { return {500, "INTERNAL", message}; }

// Checks the value and, by recursion, everything inside maps and arrays. A map without "fields" or
// an array without "values" counts as empty and passes, while {"mapValue":{"fields":{"a":5}}}
// fails because 5 is not an encoded value object.
bool validValueTree(const QJsonObject& value) {
  if (!isKnownValue(value)) return false;
  if (value.contains("mapValue")) {
    const QJsonObject fields = value.value("mapValue").toObject().value("fields").toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it)
      if (!it.value().isObject() || !validValueTree(it.value().toObject())) return false;
  }
  if (value.contains("arrayValue")) {
    for (const QJsonValue& item : value.value("arrayValue").toObject().value("values").toArray())
      if (!item.isObject() || !validValueTree(item.toObject())) return false;
  }
  return true;
}

bool validFields(const QJsonObject& fields) {
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (it.key().isEmpty() || !it.value().isObject() || !validValueTree(it.value().toObject())) return false;
  return true;
}

bool isNumber(const QJsonObject& v) { return v.contains("integerValue") || v.contains("doubleValue"); }

// A number may arrive as a JSON number or as a string, and both are read. The result is a double,
// so integers beyond 2^53 can lose their last digits; integerOf keeps them exact.
double numberOf(const QJsonObject& v) {
  const QJsonValue x = v.contains("integerValue") ? v.value("integerValue") : v.value("doubleValue");
  return x.isString() ? x.toString().toDouble() : x.toDouble();
}

qint64 integerOf(const QJsonObject& v) {
  const QJsonValue x = v.value("integerValue");
  return x.isString() ? x.toString().toLongLong() : x.toInteger();
}

// A missing value and a value of another type both give an empty array, so an array transform
// starts from nothing there and an array filter finds nothing.
QJsonArray arrayOf(const std::optional<QJsonObject>& v) {
  if (!v || !v->contains("arrayValue")) return {};
  return v->value("arrayValue").toObject().value("values").toArray();
}

bool arrayHas(const QJsonArray& values, const QJsonObject& value) {
  return std::any_of(values.begin(), values.end(),
                     [&](const QJsonValue& item) { return compareValues(item.toObject(), value) == 0; });
}

// Values looked up by hash, compared in full only within a bucket: an array transform costs
// time in proportion to the array, not to the array times the elements.
class ValueSet {
 public:
  // Different values can share a hash, so the hash only narrows the search and compareValues
  // decides.
  bool contains(const QJsonObject& value) const {
    const auto [first, last] = buckets_.equal_range(hashValue(value));
    return std::any_of(first, last, [&](const auto& entry) { return compareValues(entry.second, value) == 0; });
  }
  // Does not look for an equal entry first; a repeated value merely takes more room and does not
  // change what contains answers.
  void insert(const QJsonObject& value) { buckets_.emplace(hashValue(value), value); }

 private:
  std::unordered_multimap<size_t, QJsonObject> buckets_;
};

// One field transform applied to fields; returns its result value.
std::optional<QJsonObject> applyTransform(QJsonObject& fields, const QJsonObject& transform, qint64 commitUs,
                                          QString& error) {
  // Every refusal in this function returns before fields is written, so a failed transform leaves
  // them as they were.
  auto path = parseFieldPath(transform.value("fieldPath").toString());
  if (!path) {
    error = path.error();
    return std::nullopt;
  }
  const auto current = valueAt(fields, *path);
  QJsonObject result;
  if (transform.contains("setToServerValue")) {
    if (transform.value("setToServerValue").toString() != QLatin1String("REQUEST_TIME")) {
      error = QStringLiteral("Unsupported server value");
      return std::nullopt;
    }
    // The time is that of the commit, so all such fields set in one commit hold the same value,
    // equal to the documents' update time.
    result = timestampValue(commitUs);
  } else if (transform.contains("increment") || transform.contains("maximum") || transform.contains("minimum")) {
    const QString kind = transform.contains("increment") ? "increment" : transform.contains("maximum") ? "maximum" : "minimum";
    const QJsonObject operand = transform.value(kind).toObject();
    if (!isNumber(operand)) {
      error = QStringLiteral("The %1 operand must be a number").arg(kind);
      return std::nullopt;
    }
    // With no number to work on, the operand itself becomes the value: an increment of 5 on a
    // missing or text field stores 5.
    if (!current || !isNumber(*current)) {
      result = operand;
    } else if (kind == QLatin1String("increment")) {
      // The sum stays an integer only if both sides are integers: 2 and 3 give integer 5, while 2
      // and 0.5 give double 2.5.
      if (current->contains("integerValue") && operand.contains("integerValue"))
        result = integerValue(integerOf(*current) + integerOf(operand));
      else
        result = QJsonObject{{"doubleValue", numberOf(*current) + numberOf(operand)}};
    } else {
      // Two truth values are compared to pick a side. With current 7 and operand 3, c >= 0 is
      // true: maximum has true == true and keeps 7, minimum has false == true and takes 3. On a
      // tie, maximum keeps the current value and minimum takes the operand, which can differ in
      // number type.
      const int c = compareValues(*current, operand);
      result = (kind == QLatin1String("maximum")) == (c >= 0) ? *current : operand;
    }
  } else if (transform.contains("appendMissingElements") || transform.contains("removeAllFromArray")) {
    const bool append = transform.contains("appendMissingElements");
    const QJsonArray elements =
        transform.value(append ? "appendMissingElements" : "removeAllFromArray").toObject().value("values").toArray();
    if (elements.size() > kMaxTransformElements) {
      error = QStringLiteral("An array transform holds at most %1 elements").arg(kMaxTransformElements);
      return std::nullopt;
    }
    // All elements are checked before the array is touched, for removal as well as for appending.
    for (const QJsonValue& item : elements) {
      if (!item.isObject() || !validValueTree(item.toObject())) {
        error = QStringLiteral("Invalid array element in a transform");
        return std::nullopt;
      }
    }
    QJsonArray values = arrayOf(current);
    if (append) {
      // Duplicates already in the array stay, but none are added: [a, a] with elements [a, b, b]
      // becomes [a, a, b]. Inserting each appended element into the set is what stops the second
      // b.
      ValueSet present;
      for (const QJsonValue& item : values) present.insert(item.toObject());
      for (const QJsonValue& item : elements) {
        if (present.contains(item.toObject())) continue;
        values.append(item);
        present.insert(item.toObject());
      }
    } else {
      // Every equal item goes, not just the first: [1, 2, 1] without [1] leaves [2].
      ValueSet removed;
      for (const QJsonValue& item : elements) removed.insert(item.toObject());
      QJsonArray kept;
      for (const QJsonValue& item : values)
        if (!removed.contains(item.toObject())) kept.append(item);
      values = kept;
    }
    result = QJsonObject{{"arrayValue", QJsonObject{{"values", values}}}};
    // Array transforms write here and return early because their reported result is a null value,
    // whereas the other kinds report the value they stored.
    setValueAt(fields, *path, result);
    return QJsonObject{{"nullValue", "NULL_VALUE"}};
  } else {
    error = QStringLiteral("Unsupported field transform");
    return std::nullopt;
  }
  setValueAt(fields, *path, result);
  return result;
}

struct Order {
  QStringList path;  // empty: __name__
  bool descending = false;
};

// Gives nothing if the document lacks the field. For the name it builds a reference with the full
// root, so that it can be compared with references sent in cursors.
std::optional<QJsonObject> orderValue(const Document& doc, const Order& order, const QString& root) {
  if (order.path.isEmpty()) return QJsonObject{{"referenceValue", root + QLatin1Char('/') + doc.path}};
  return valueAt(doc.fields, order.path);
}

// Filters of a structured query; false with an error for forms we do not serve.
bool matches(const Document& doc, const QJsonObject& filter, const QString& root, QString& error) {
  if (filter.contains("compositeFilter")) {
    const QJsonObject composite = filter.value("compositeFilter").toObject();
    const bool isOr = composite.value("op").toString() == QLatin1String("OR");
    // These starting values decide the empty case: an AND without filters matches every document,
    // an OR without filters matches none.
    bool any = false, all = true;
    for (const QJsonValue& f : composite.value("filters").toArray()) {
      const bool m = matches(doc, f.toObject(), root, error);
      any = any || m;
      all = all && m;
    }
    return isOr ? any : all;
  }
  if (filter.contains("unaryFilter")) {
    const QJsonObject unary = filter.value("unaryFilter").toObject();
    auto path = parseFieldPath(unary.value("field").toObject().value("fieldPath").toString());
    if (!path) {
      error = path.error();
      return false;
    }
    const auto value = valueAt(doc.fields, *path);
    const QString op = unary.value("op").toString();
    // Both flags need a value to be present, so a missing field satisfies neither IS_NULL nor
    // IS_NOT_NULL, and likewise for the two NaN tests.
    const bool isNull = value && value->contains("nullValue");
    const bool isNan = value && value->contains("doubleValue") && std::isnan(numberOf(*value));
    if (op == QLatin1String("IS_NULL")) return isNull;
    if (op == QLatin1String("IS_NOT_NULL")) return value && !isNull;
    if (op == QLatin1String("IS_NAN")) return isNan;
    if (op == QLatin1String("IS_NOT_NAN")) return value && !isNan;
    error = QStringLiteral("Unsupported filter %1").arg(op);
    return false;
  }
  const QJsonObject field = filter.value("fieldFilter").toObject();
  const QString fieldPath = field.value("field").toObject().value("fieldPath").toString();
  std::optional<QJsonObject> value;
  if (fieldPath == QLatin1String("__name__")) {
    value = QJsonObject{{"referenceValue", root + QLatin1Char('/') + doc.path}};
  } else {
    auto path = parseFieldPath(fieldPath);
    if (!path) {
      error = path.error();
      return false;
    }
    value = valueAt(doc.fields, *path);
  }
  const QString op = field.value("op").toString();
  const QJsonObject operand = field.value("value").toObject();
  // A document without the field matches no field filter, not even NOT_EQUAL or NOT_IN.
  if (!value) return false;
  // compareValues also orders values of different types, so the range operators need this extra
  // test. The key names the type: a stringValue is never LESS_THAN an integerValue, but integers
  // and doubles count as one kind.
  auto sameKind = [&](const QJsonObject& a, const QJsonObject& b) {
    return (isNumber(a) && isNumber(b)) || a.keys() == b.keys();
  };
  const int c = compareValues(*value, operand);
  if (op == QLatin1String("EQUAL")) return c == 0;
  // A stored null is left out here and in NOT_IN, although it does differ from the operand.
  if (op == QLatin1String("NOT_EQUAL")) return c != 0 && !value->contains("nullValue");
  if (op == QLatin1String("LESS_THAN")) return sameKind(*value, operand) && c < 0;
  if (op == QLatin1String("LESS_THAN_OR_EQUAL")) return sameKind(*value, operand) && c <= 0;
  if (op == QLatin1String("GREATER_THAN")) return sameKind(*value, operand) && c > 0;
  if (op == QLatin1String("GREATER_THAN_OR_EQUAL")) return sameKind(*value, operand) && c >= 0;
  if (op == QLatin1String("ARRAY_CONTAINS")) return arrayHas(arrayOf(value), operand);
  // From here on the operand is itself an array whose items are the candidates; an operand of
  // another type gives no candidates.
  const QJsonArray candidates = operand.value("arrayValue").toObject().value("values").toArray();
  if (op == QLatin1String("IN")) return arrayHas(candidates, *value);
  if (op == QLatin1String("NOT_IN")) return !arrayHas(candidates, *value) && !value->contains("nullValue");
  if (op == QLatin1String("ARRAY_CONTAINS_ANY")) {
    const QJsonArray held = arrayOf(value);
    // One shared element is enough: a field holding [1, 2] matches candidates [2, 3].
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const QJsonValue& v) { return arrayHas(held, v.toObject()); });
  }
  error = QStringLiteral("Unsupported filter %1").arg(op);
  return false;
}

// Position of a document against a cursor, in query order (negative: before it).
int compareToCursor(const Document& doc, const std::vector<Order>& orders, const QJsonArray& cursor,
                    const QString& root) {
  // Only as many orders are compared as the cursor has values. With two orders and one cursor
  // value, all documents that share the first value return 0 and count as being at the cursor.
  for (qsizetype i = 0; i < cursor.size() && i < static_cast<qsizetype>(orders.size()); ++i) {
    const auto value = orderValue(doc, orders[i], root);
    int c = compareValues(value.value_or(QJsonObject{}), cursor[i].toObject());
    // The sign is turned so that negative still means earlier in the results: in descending order
    // a document with 12 comes before a cursor at 10.
    if (orders[i].descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

QString FirestoreService::documentsRoot() const {
  return QStringLiteral("projects/%1/databases/(default)/documents").arg(projectId_);
}

std::optional<QString> FirestoreService::relativePath(const QString& name) const {
  const QString prefix = documentsRoot() + QLatin1Char('/');
  if (!name.startsWith(prefix)) return std::nullopt;
  const QString path = name.mid(prefix.size());
  const QStringList segments = path.split(QLatin1Char('/'));
  // Collections and document ids alternate, so a document path has an even number of segments:
  // "users/u1" passes, "users/u1/meetings" does not.
  if (segments.size() % 2 != 0) return std::nullopt;
  for (const QString& s : segments)
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) return std::nullopt;
  return path;
}

bool FirestoreService::mayAccess(const QString& uid, const QString& path) {
  // An empty uid lifts the restriction altogether, so callers must pass one whenever access is to
  // be limited.
  if (uid.isEmpty()) return true;
  const QString home = QStringLiteral("users/") + uid;
  // The slash matters: without it, user u1 would also reach "users/u10".
  return path == home || path.startsWith(home + QLatin1Char('/'));
}

std::optional<CallError> FirestoreService::batchGet(const QJsonObject& body, const QString& uid, QJsonArray& out) {
  const QJsonArray names = body.value("documents").toArray();
  QStringList paths;
  // All names are checked before the first read, so one bad or forbidden name refuses the whole
  // batch and leaves out untouched. It also keeps paths and names aligned by index for the loop
  // below.
  for (const QJsonValue& name : names) {
    const auto path = relativePath(name.toString());
    if (!path) return invalid(QStringLiteral("Invalid document name: %1").arg(name.toString()));
    if (uid.isEmpty() ? false : !mayAccess(uid, *path)) return denied();
    paths.append(*path);
  }
  const QString readTime = formatMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
  for (qsizetype i = 0; i < paths.size(); ++i) {
    // There are two levels to tell apart: a failed read is an error, while a good read with an
    // empty optional means the document is missing.
    auto doc = store_.get(paths[i]);
    if (!doc) return internal(doc.error());
    if (doc->has_value()) {
      const Document& d = **doc;
      out.append(QJsonObject{{"found", QJsonObject{{"name", names[i].toString()},
                                                   {"fields", d.fields},
                                                   {"createTime", formatMicros(d.createUs)},
                                                   {"updateTime", formatMicros(d.updateUs)}}},
                             {"readTime", readTime}});
    } else {
      out.append(QJsonObject{{"missing", names[i].toString()}, {"readTime", readTime}});
    }
  }
  return std::nullopt;
}

std::optional<CallError> FirestoreService::commit(const QJsonObject& body, const QString& uid, QJsonObject& out) {
  const QJsonArray writes = body.value("writes").toArray();
  if (writes.size() > kMaxWritesPerCommit)
    return invalid(QStringLiteral("A commit holds at most %1 writes").arg(kMaxWritesPerCommit));
  // One time serves every write of the commit. It is taken before the writes are checked, so a
  // refused commit leaves a gap in the sequence.
  const qint64 commitUs = store_.nextCommitMicros();
  // Writes apply in order on top of each other; nothing is stored unless all succeed.
  QHash<QString, std::optional<Document>> overlay;
  QStringList order;
  QJsonArray results;
  for (const QJsonValue& item : writes) {
    const QJsonObject write = item.toObject();
    QString name;
    if (write.contains("update")) name = write.value("update").toObject().value("name").toString();
    else if (write.contains("delete")) name = write.value("delete").toString();
    else if (write.contains("transform")) name = write.value("transform").toObject().value("document").toString();
    else return invalid(QStringLiteral("Unknown write"));
    const auto path = relativePath(name);
    if (!path) return invalid(QStringLiteral("Invalid document name: %1").arg(name));
    if (!mayAccess(uid, *path)) return denied();

    std::optional<Document> current;
    // Later writes must see the earlier ones of the same commit. An entry holding no document
    // means deleted, which differs from having no entry, where the store is asked.
    if (overlay.contains(*path)) {
      current = overlay.value(*path);
    } else {
      auto stored = store_.get(*path);
      if (!stored) return internal(stored.error());
      current = *stored;
    }

    const QJsonObject precondition = write.value("currentDocument").toObject();
    // Checked against the state left by earlier writes, so deleting a document and then creating
    // it with exists set to false works within one commit.
    if (precondition.contains("exists")) {
      const bool mustExist = precondition.value("exists").toBool();
      if (mustExist && !current) return CallError{404, "NOT_FOUND", QStringLiteral("No document to update: %1").arg(name)};
      if (!mustExist && current)
        return CallError{400, "FAILED_PRECONDITION", QStringLiteral("Document already exists: %1").arg(name)};
    }
    if (precondition.contains("updateTime")) {
      const auto wanted = parseTimestamp(precondition.value("updateTime").toString());
      if (!wanted) return invalid(QStringLiteral("Invalid updateTime precondition"));
      // Versions are compared in whole microseconds, the unit they are stored in.
      if (!current || current->updateUs != toMicros(*wanted))
        return CallError{400, "FAILED_PRECONDITION",
                         QStringLiteral("the stored version does not match the required base version")};
    }

    QJsonObject result{{"updateTime", formatMicros(commitUs)}};
    // Deleting a document that does not exist succeeds, unless a precondition above has refused
    // it.
    if (write.contains("delete")) {
      overlay.insert(*path, std::nullopt);
      if (!order.contains(*path)) order.append(*path);
      results.append(result);
      continue;
    }

    // Starting from the current fields lets a masked update or a bare transform keep whatever it
    // does not name.
    QJsonObject fields = current ? current->fields : QJsonObject();
    QJsonArray transforms;
    if (write.contains("update")) {
      const QJsonObject update = write.value("update").toObject();
      const QJsonObject incoming = update.value("fields").toObject();
      if (!validFields(incoming)) return invalid(QStringLiteral("Invalid value in %1").arg(name));
      if (write.contains("updateMask")) {
        // The mask alone decides what changes. With stored {a:1, b:2}, incoming {a:5} and a mask
        // of a and b, a is set to 5 and b is removed; an incoming field outside the mask is
        // ignored.
        for (const QJsonValue& fp : write.value("updateMask").toObject().value("fieldPaths").toArray()) {
          auto segments = parseFieldPath(fp.toString());
          if (!segments) return invalid(segments.error());
          if (const auto value = valueAt(incoming, *segments)) setValueAt(fields, *segments, *value);
          else removeValueAt(fields, *segments);
        }
      } else {
        // Without a mask the incoming fields replace the document, and stored fields not sent are
        // gone.
        fields = incoming;
      }
      // Transforms run on the updated fields: setting a field to 10 with an increment of 1 on it
      // stores 11.
      transforms = write.value("updateTransforms").toArray();
    } else {
      transforms = write.value("transform").toObject().value("fieldTransforms").toArray();
    }
    QJsonArray transformResults;
    for (const QJsonValue& t : transforms) {
      QString error;
      const auto value = applyTransform(fields, t.toObject(), commitUs, error);
      if (!value) return invalid(error);
      transformResults.append(*value);
    }
    // Size and depth are tested on the final fields because masks and transforms can make a
    // document grow beyond what was sent.
    if (QJsonDocument(fields).toJson(QJsonDocument::Compact).size() > kMaxDocumentBytes)
      return invalid(QStringLiteral("Document %1 is larger than 1 MiB").arg(name));
    // Deeper nesting would also be more than the stored JSON can be read back with.
    if (fieldsDepth(fields) > kMaxDepth)
      return invalid(QStringLiteral("Document %1 nests maps and arrays more than %2 deep").arg(name).arg(kMaxDepth));
    if (!transformResults.isEmpty()) result.insert("transformResults", transformResults);
    // The creation time survives an update; a document that is new, or was deleted earlier in this
    // commit, gets the commit time.
    overlay.insert(*path, Document{*path, fields, current ? current->createUs : commitUs, commitUs});
    // Each path is listed once however often it is written, so only its last state reaches the
    // store.
    if (!order.contains(*path)) order.append(*path);
    results.append(result);
  }

  std::vector<Document> puts;
  QStringList deletes;
  for (const QString& path : order) {
    // value() returns a copy, and binding it to a const reference keeps that copy alive for the
    // iteration.
    const auto& doc = overlay.value(path);
    if (doc) puts.push_back(*doc);
    else deletes.append(path);
  }
  // The first write to the store happens here, so every earlier return leaves the stored documents
  // unchanged.
  if (auto applied = store_.apply(puts, deletes); !applied) return internal(applied.error());
  out = QJsonObject{{"writeResults", results}, {"commitTime", formatMicros(commitUs)}};
  return std::nullopt;
}

std::optional<CallError> FirestoreService::runQuery(const QString& parent, const QJsonObject& body,
                                                    const QString& uid, QJsonArray& out) {
  const QJsonObject query = body.value("structuredQuery").toObject();
  const QJsonArray from = query.value("from").toArray();
  if (from.size() != 1) return invalid(QStringLiteral("A query reads exactly one collection"));
  if (from.first().toObject().value("allDescendants").toBool())
    return invalid(QStringLiteral("Collection group queries are not served"));
  const QString collectionId = from.first().toObject().value("collectionId").toString();
  if (collectionId.isEmpty() || collectionId.contains(QLatin1Char('/')))
    return invalid(QStringLiteral("Invalid collection id"));
  const QString collection = parent.isEmpty() ? collectionId : parent + QLatin1Char('/') + collectionId;
  // The collection must lie below the caller's own document: u1 may query "users/u1/meetings", but
  // not "users" itself.
  if (!uid.isEmpty() && !collection.startsWith(QStringLiteral("users/%1/").arg(uid))) return denied();

  auto listed = store_.listCollection(collection);
  if (!listed) return internal(listed.error());
  const QString root = documentsRoot();

  std::vector<Order> orders;
  for (const QJsonValue& o : query.value("orderBy").toArray()) {
    const QJsonObject ob = o.toObject();
    const QString fieldPath = ob.value("field").toObject().value("fieldPath").toString();
    Order order;
    order.descending = ob.value("direction").toString() == QLatin1String("DESCENDING");
    // For the document name the path stays empty, which is how orderValue recognises it.
    if (fieldPath != QLatin1String("__name__")) {
      auto segments = parseFieldPath(fieldPath);
      if (!segments) return invalid(segments.error());
      order.path = *segments;
    }
    orders.push_back(order);
  }
  // The name is added as the last order, in the direction of the order before it, so that no two
  // documents tie and pages stay stable. Ordering by a descending becomes a descending, then name
  // descending; with no order at all it is name ascending.
  if (orders.empty() || !orders.back().path.isEmpty())
    orders.push_back(Order{{}, !orders.empty() && orders.back().descending});

  std::vector<Document> docs;
  const QJsonObject where = query.value("where").toObject();
  for (Document& doc : *listed) {
    QString error;
    if (!where.isEmpty() && !matches(doc, where, root, error)) {
      // A filter that cannot be evaluated refuses the query instead of quietly leaving the
      // document out.
      if (!error.isEmpty()) return invalid(error);
      continue;
    }
    // Ordering by a field leaves out documents without it.
    const bool hasAll = std::all_of(orders.begin(), orders.end(),
                                    [&](const Order& o) { return o.path.isEmpty() || valueAt(doc.fields, o.path); });
    // The document is moved out of the list, so this has to stay the last use of doc in the loop.
    if (hasAll) docs.push_back(std::move(doc));
  }
  std::sort(docs.begin(), docs.end(), [&](const Document& a, const Document& b) {
    for (const Order& o : orders) {
      // The optionals can be dereferenced because documents lacking an ordered field were dropped
      // above.
      int c = compareValues(*orderValue(a, o, root), *orderValue(b, o, root));
      if (o.descending) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });

  const QJsonObject startAt = query.value("startAt").toObject();
  const QJsonObject endAt = query.value("endAt").toObject();
  const auto limitValue = query.value("limit");
  // The limit may be a plain number or an object with a "value". Anything unreadable gives -1,
  // meaning no limit, while 0 returns no documents.
  qint64 limit = limitValue.isObject() ? limitValue.toObject().value("value").toInteger(-1)
                                       : limitValue.toInteger(-1);
  if (limitValue.isUndefined()) limit = -1;
  qint64 skip = query.value("offset").toInteger(0);
  const QString readTime = formatMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
  // Cursors apply first, then the offset, then the limit. For sorted values 1 to 5 with a start at
  // 2 (before set), offset 1 and limit 2: 1 lies before the start, 2 uses up the offset, 3 and 4
  // are returned, and 5 ends the loop.
  for (const Document& doc : docs) {
    if (!startAt.isEmpty()) {
      const int c = compareToCursor(doc, orders, startAt.value("values").toArray(), root);
      // With before set, documents equal to the start cursor are included; without it they are
      // passed over.
      if (startAt.value("before").toBool() ? c < 0 : c <= 0) continue;
    }
    if (!endAt.isEmpty()) {
      const int c = compareToCursor(doc, orders, endAt.value("values").toArray(), root);
      // Here before has the opposite effect and leaves out documents equal to the end cursor. The
      // loop can stop for good because the documents are sorted.
      if (endAt.value("before").toBool() ? c >= 0 : c > 0) break;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    // Counting entries in out works only if the caller passes an empty array, as the route does.
    if (limit >= 0 && out.size() >= limit) break;
    out.append(QJsonObject{{"document", QJsonObject{{"name", root + QLatin1Char('/') + doc.path},
                                                    {"fields", doc.fields},
                                                    {"createTime", formatMicros(doc.createUs)},
                                                    {"updateTime", formatMicros(doc.updateUs)}}},
                           {"readTime", readTime}});
  }
  // An empty result still carries one entry, so the client learns the read time.
  if (out.isEmpty()) out.append(QJsonObject{{"readTime", readTime}});
  return std::nullopt;
}

void FirestoreService::mount(LocalCloud& cloud) {
  const QString prefix = QStringLiteral("/v1/projects/%1/databases/(default)/documents").arg(projectId_);
  // The handler keeps this and cloud by reference, so both must live as long as the route can be
  // called.
  cloud.server().addPrefixRoute(
      "POST", QLatin1String(paths::kFirestore),
      [this, &cloud, prefix](const HttpRequest& request, std::shared_ptr<HttpResponder> responder) {
        // The operation follows the last colon: ".../documents/users/u1:runQuery" gives the base
        // ".../documents/users/u1" and the operation "runQuery".
        const qsizetype colon = request.path.lastIndexOf(QLatin1Char(':'));
        const QString base = colon < 0 ? request.path : request.path.left(colon);
        const QString op = colon < 0 ? QString() : request.path.mid(colon + 1);
        if (base != prefix && !base.startsWith(prefix + QLatin1Char('/')))
          return responder->respondError(404, QStringLiteral("Unknown project or database"), "NOT_FOUND");
        // If base equals the prefix, this starts past the end and gives an empty parent, meaning
        // the root.
        const QString parent = base.mid(prefix.size() + 1);

        QString uid;
        // A request without a token gets 403, while a token that fails authentication gets 401.
        if (request.bearerToken().isEmpty()) return responder->respondError(403, denied().message, denied().status);
        auto identity = cloud.authenticate(request);
        if (!identity) return responder->respondError(401, identity.error(), "UNAUTHENTICATED");
        uid = identity->uid;

        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
          return responder->respondError(400, QStringLiteral("The request body is not a JSON object"));
        const QJsonObject body = doc.object();

        std::optional<CallError> error;
        // batchGet and commit are served only at the root; below a parent they fall through to the
        // 501 reply.
        if (op == QLatin1String("batchGet") && parent.isEmpty()) {
          QJsonArray out;
          error = batchGet(body, uid, out);
          if (!error) return responder->respondJson(200, out);
        } else if (op == QLatin1String("commit") && parent.isEmpty()) {
          QJsonObject out;
          error = commit(body, uid, out);
          if (!error) return responder->respondJson(200, out);
        } else if (op == QLatin1String("runQuery")) {
          // A parent is held to the same rules as a document name, so it needs whole collection
          // and id pairs.
          if (!parent.isEmpty() && !relativePath(documentsRoot() + QLatin1Char('/') + parent))
            return responder->respondError(400, QStringLiteral("Invalid query parent"));
          QJsonArray out;
          error = runQuery(parent, body, uid, out);
          if (!error) return responder->respondJson(200, out);
        } else {
          return responder->respondError(501, QStringLiteral("Not served: %1").arg(op), "UNIMPLEMENTED");
        }
        // Only failures get here, since each successful call has already responded and returned;
        // error is therefore set.
        responder->respondError(error->httpStatus, error->message, error->status);
      });
}

}  // namespace localcloud::firestore
