// The Firestore REST calls as the local services decode them: commit, runQuery and batchGet
// bodies from a signed-in user, against the real document store (SQLite in memory). Input:
// requests separated by a 0x1E byte, each "<op> <parent> [-]\n<JSON body>" ("-": the trusted
// internal caller instead of the user u1).
// A failed commit must leave every stored document as it was.
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

#include "firestore/firestore_service.h"
#include "fuzz_support.h"
#include "store/database.h"

namespace fs = localcloud::firestore;

namespace {
QList<QPair<QString, QString>> allRows(localcloud::Database& db) {
  QList<QPair<QString, QString>> rows;
  QSqlQuery q = db.query();
  q.exec(QStringLiteral("SELECT path, fields FROM documents ORDER BY path"));
  while (q.next()) rows.append({q.value(0).toString(), q.value(1).toString()});
  return rows;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ensureApplication();
  fuzz::quietQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto db = localcloud::Database::open(QStringLiteral(":memory:"));
  FUZZ_CHECK(db.ok(), db.ok() ? QString() : db.error());
  static fs::DocumentStore store(**db);
  static fs::FirestoreService service(store, QStringLiteral("korvel-local"));
  (*db)->query().exec(QStringLiteral("DELETE FROM documents"));

  const QList<QByteArray> requests = fuzz::bytes(data, size).split('\x1e');
  for (const QByteArray& request : requests.mid(0, 8)) {
    const qsizetype nl = request.indexOf('\n');
    const QList<QByteArray> head = request.left(nl < 0 ? 0 : nl).split(' ');
    const QString op = QString::fromUtf8(head.value(0));
    const QString parent = QString::fromUtf8(head.value(1));
    const QString uid = head.value(2) == "-" ? QString() : QStringLiteral("u1");
    const QJsonDocument doc = QJsonDocument::fromJson(nl < 0 ? request : request.mid(nl + 1));
    if (!doc.isObject()) continue;  // answered 400 before the service sees it
    const QJsonObject body = doc.object();
    if (op == QLatin1String("commit")) {
      const auto before = allRows(**db);
      QJsonObject out;
      const auto error = service.commit(body, uid, out);
      if (error) {
        FUZZ_CHECK(error->httpStatus >= 400 && error->httpStatus < 600 && !error->message.isEmpty());
        FUZZ_CHECK(allRows(**db) == before, error->message);
      } else {
        FUZZ_CHECK(out.value("writeResults").toArray().size() == body.value("writes").toArray().size());
      }
    } else if (op == QLatin1String("runQuery")) {
      if (!parent.isEmpty() && !service.relativePath(service.documentsRoot() + QLatin1Char('/') + parent)) continue;
      QJsonArray out;
      const auto error = service.runQuery(parent, body, uid, out);
      FUZZ_CHECK(error || !out.isEmpty());
    } else {
      QJsonArray out;
      (void)service.batchGet(body, uid, out);
    }
  }
  return 0;
}
