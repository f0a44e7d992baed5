#pragma once
// The one SQLite database of the local services (WAL), used from the server's thread only.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>

#include "base/result.h"

namespace localcloud {

class Database {
 public:
  static korvel::Result<std::unique_ptr<Database>> open(const QString& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  QSqlDatabase& handle() { return db_; }
  QSqlQuery query() { return QSqlQuery(db_); }
  bool begin() { return db_.transaction(); }
  bool commit() { return db_.commit(); }
  void rollback() { db_.rollback(); }

 private:
  explicit Database(QString connectionName);
  QString connectionName_;
  QSqlDatabase db_;
};

// Runs a prepared statement; the error text names the statement's table on failure.
korvel::Result<void> exec(QSqlQuery& query);

}  // namespace localcloud
