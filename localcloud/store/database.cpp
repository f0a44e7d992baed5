/*
 * Opens the SQLite database and brings its schema up on each open, so a caller that receives a
 * Database can query the tables at once. Each Database owns one named Qt connection: open() picks
 * the name, the constructor registers it and the destructor unregisters it. Failures come back as
 * a Result with the driver's text.
 */
#include "database.h"

#include <QAtomicInteger>
#include <QSqlError>

namespace localcloud {

using korvel::fail;

namespace {
// Numbers the connections within the process: the first open gets "localcloud-0", the next
// "localcloud-1". Qt replaces a connection that is added again under the same name, so names must
// not repeat.
QAtomicInteger<int> connectionCounter;

// Run in order on each open. SQLite keeps foreign_keys per connection, and without it deleting an
// account would leave its refresh tokens behind. IF NOT EXISTS leaves an existing table as it is,
// so a column added here does not reach older databases.
constexpr const char* kSchema[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "PRAGMA foreign_keys=ON",
    "CREATE TABLE IF NOT EXISTS documents ("
    " path TEXT PRIMARY KEY, parent TEXT NOT NULL, fields TEXT NOT NULL,"
    " create_us INTEGER NOT NULL, update_us INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS documents_parent ON documents(parent)",
    "CREATE TABLE IF NOT EXISTS accounts ("
    " uid TEXT PRIMARY KEY, google_sub TEXT UNIQUE NOT NULL, email TEXT NOT NULL, display_name TEXT NOT NULL,"
    " photo_url TEXT NOT NULL, created_ms INTEGER NOT NULL, last_login_ms INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS refresh_tokens ("
    " token_hash TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,"
    " created_ms INTEGER NOT NULL)",
};
}  // namespace

Database::Database(QString connectionName)
    : connectionName_(std::move(connectionName)),
      db_(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_)) {}

Database::~Database() {
  db_.close();
  // Drops the last handle to the connection first; removeDatabase warns that the connection is
  // still in use while a QSqlDatabase refers to it.
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(connectionName_);
}

korvel::Result<std::unique_ptr<Database>> Database::open(const QString& path) {
  std::unique_ptr<Database> database(
      new Database(QStringLiteral("localcloud-%1").arg(connectionCounter.fetchAndAddRelaxed(1))));
  database->db_.setDatabaseName(path);
  // A statement that meets another connection's lock waits up to 5000 ms before it fails.
  database->db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!database->db_.open())
    return fail(QStringLiteral("Cannot open the database %1: %2").arg(path, database->db_.lastError().text()));
  for (const char* statement : kSchema) {
    // Declared inside the loop, so the query is gone before the Database is destroyed on a failed
    // return.
    QSqlQuery query(database->db_);
    if (!query.exec(QString::fromLatin1(statement)))
      return fail(QStringLiteral("Cannot prepare the database %1: %2").arg(path, query.lastError().text()));
  }
  return database;
}

// The query must already be prepared and its values bound; on success its rows can be read from
// the same object.
korvel::Result<void> exec(QSqlQuery& query) {
  if (query.exec()) return {};
  return fail(QStringLiteral("Database error: %1").arg(query.lastError().text()));
}

}  // namespace localcloud
