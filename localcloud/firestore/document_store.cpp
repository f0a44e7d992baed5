/*
 * Keeps documents as rows of one SQLite table, each holding its path, its parent path and its
 * fields as compact JSON. Reads turn rows back into Document values, while apply makes its changes
 * in one transaction that either commits or is rolled back. The tree calls share one condition
 * that matches a path and all paths below it. Commit times come from a counter in the object, not
 * from the table.
 */
#include "document_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QVariant>

namespace localcloud::firestore {

using korvel::fail;

namespace {
// Columns are read by position, so every SELECT that feeds this must list path, fields, create_us
// and update_us in this order.
Document readRow(const QSqlQuery& q) {
  return Document{q.value(0).toString(), QJsonDocument::fromJson(q.value(1).toByteArray()).object(),
                  q.value(2).toLongLong(), q.value(3).toLongLong()};
}
// The document and everything below it; a plain prefix compare, so ids need no escaping.
void bindTree(QSqlQuery& q, const QString& path) {
  // The closing slash keeps siblings apart: "users/u1/" is no prefix of "users/u10".
  const QString prefix = path + QLatin1Char('/');
  q.addBindValue(path);
  q.addBindValue(prefix);
  q.addBindValue(prefix);
}
}  // namespace

QString DocumentStore::parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : path.left(slash);
}

qint64 DocumentStore::nextCommitMicros() {
  // The clock ticks in milliseconds, so two commits can see the same time: with 5000000 already
  // used and the clock still at 5000 ms, the result is 5000001. A clock set back is covered in the
  // same way.
  lastCommitUs_ = std::max(QDateTime::currentMSecsSinceEpoch() * 1000, lastCommitUs_ + 1);
  return lastCommitUs_;
}

korvel::Result<std::optional<Document>> DocumentStore::get(const QString& path) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("SELECT path, fields, create_us, update_us FROM documents WHERE path = ?"));
  q.addBindValue(path);
  if (auto r = exec(q); !r) return fail(r.error());
  // A missing document is a success with an empty optional, not an error.
  if (!q.next()) return std::optional<Document>();
  return std::optional<Document>(readRow(q));
}

korvel::Result<std::vector<Document>> DocumentStore::listCollection(const QString& collectionPath) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("SELECT path, fields, create_us, update_us FROM documents WHERE parent = ?"));
  q.addBindValue(collectionPath);
  if (auto r = exec(q); !r) return fail(r.error());
  std::vector<Document> out;
  while (q.next()) out.push_back(readRow(q));
  return out;
}

korvel::Result<std::vector<Document>> DocumentStore::listTree(const QString& path) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("SELECT path, fields, create_us, update_us FROM documents "
                           "WHERE path = ? OR substr(path, 1, length(?)) = ?"));
  bindTree(q, path);
  if (auto r = exec(q); !r) return fail(r.error());
  std::vector<Document> out;
  while (q.next()) out.push_back(readRow(q));
  return out;
}

korvel::Result<void> DocumentStore::apply(const std::vector<Document>& puts, const QStringList& deletes) {
  if (!db_.begin()) return fail(QStringLiteral("Database busy"));
  // Deletes run before inserts, so a path in both lists ends up stored.
  for (const QString& path : deletes) {
    QSqlQuery q = db_.query();
    q.prepare(QStringLiteral("DELETE FROM documents WHERE path = ?"));
    q.addBindValue(path);
    if (auto r = exec(q); !r) {
      db_.rollback();
      return r;
    }
  }
  for (const Document& doc : puts) {
    QSqlQuery q = db_.query();
    // The whole row is replaced, creation time included, so the caller has to carry over the old
    // createUs.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO documents(path, parent, fields, create_us, update_us) "
                             "VALUES(?, ?, ?, ?, ?)"));
    q.addBindValue(doc.path);
    q.addBindValue(parentOf(doc.path));
    q.addBindValue(QJsonDocument(doc.fields).toJson(QJsonDocument::Compact));
    q.addBindValue(doc.createUs);
    q.addBindValue(doc.updateUs);
    if (auto r = exec(q); !r) {
      db_.rollback();
      return r;
    }
  }
  if (!db_.commit()) {
    db_.rollback();
    return fail(QStringLiteral("Database commit failed"));
  }
  return {};
}

korvel::Result<int> DocumentStore::removeTree(const QString& path) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("DELETE FROM documents WHERE path = ? OR substr(path, 1, length(?)) = ?"));
  bindTree(q, path);
  if (auto r = exec(q); !r) return fail(r.error());
  return q.numRowsAffected();
}

}  // namespace localcloud::firestore
