#pragma once
// Documents in SQLite, keyed by their path below ".../documents/" ("users/u1/meetings/m1").
// Fields are kept in the REST encoding. Server thread only.
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

#include "base/result.h"
#include "store/database.h"

namespace localcloud::firestore {

struct Document {
  QString path;
  QJsonObject fields;
  qint64 createUs = 0;
  qint64 updateUs = 0;
};

class DocumentStore {
 public:
  explicit DocumentStore(Database& db) : db_(db) {}

  korvel::Result<std::optional<Document>> get(const QString& path);
  // Direct children of a collection ("users/u1/meetings").
  korvel::Result<std::vector<Document>> listCollection(const QString& collectionPath);
  // Every document at or below path (the document itself and all its subcollections).
  korvel::Result<std::vector<Document>> listTree(const QString& path);

  // One atomic change: documents written (whole) and paths deleted.
  korvel::Result<void> apply(const std::vector<Document>& puts, const QStringList& deletes);
  korvel::Result<int> removeTree(const QString& path);

  // Strictly increasing commit times, so every write has its own version.
  qint64 nextCommitMicros();
  static QString parentOf(const QString& path);

 private:
  Database& db_;
  qint64 lastCommitUs_ = 0;
};

}  // namespace localcloud::firestore
