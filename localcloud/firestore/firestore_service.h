#pragma once
// The Firestore REST calls of the Lite SDK: batchGet, commit (sets, merges, deletes,
// preconditions, transforms) and runQuery. A signed-in user reaches only users/{uid}/….
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "firestore/document_store.h"

namespace localcloud {
class LocalCloud;
}

namespace localcloud::firestore {

// A failed call: HTTP status, Google status name and message.
struct CallError {
  int httpStatus;
  QByteArray status;
  QString message;
};

class FirestoreService {
 public:
  FirestoreService(DocumentStore& store, QString projectId) : store_(store), projectId_(std::move(projectId)) {}

  void mount(LocalCloud& cloud);

  // The calls themselves; uid confines them (empty uid: trusted internal caller).
  std::optional<CallError> batchGet(const QJsonObject& body, const QString& uid, QJsonArray& out);
  std::optional<CallError> commit(const QJsonObject& body, const QString& uid, QJsonObject& out);
  std::optional<CallError> runQuery(const QString& parent, const QJsonObject& body, const QString& uid,
                                    QJsonArray& out);

  QString documentsRoot() const;                    // projects/{p}/databases/(default)/documents
  std::optional<QString> relativePath(const QString& name) const;  // a document's path below the root
  static bool mayAccess(const QString& uid, const QString& path);

 private:
  DocumentStore& store_;
  QString projectId_;
};

}  // namespace localcloud::firestore
