/*
 * Keeps accounts and refresh tokens in two SQL tables and reaches them through prepared statements
 * with bound values. Lookups answer on two levels: a database failure is an error, while a missing
 * row is a success that holds an empty optional, so callers test both. A refresh token leaves
 * issueRefreshToken() in plain form once; the table holds its hash, and uidForRefreshToken()
 * hashes what it is given to find the row.
 */
#include "accounts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QVariant>

#include "server/token_verifier.h"

namespace localcloud {

using korvel::fail;

namespace {
// The order is shared: readRow() reads these columns by position and save() binds its values in
// the same sequence, so a change here must be made in all three places.
constexpr auto kColumns = "uid, google_sub, email, display_name, photo_url, created_ms, last_login_ms";

Account readRow(const QSqlQuery& q) {
  return Account{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                 q.value(4).toString(), q.value(5).toLongLong(), q.value(6).toLongLong()};
}

// The same token gives the same 64 hex digits, which is what lets a lookup work by equality. With
// a different hash, the tokens already stored would no longer be found.
QString hashToken(const QByteArray& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}
}  // namespace

korvel::Result<std::optional<Account>> Accounts::byUid(const QString& uid) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("SELECT %1 FROM accounts WHERE uid = ?").arg(QLatin1String(kColumns)));
  q.addBindValue(uid);
  if (auto r = exec(q); !r) return fail(r.error());
  if (!q.next()) return std::optional<Account>();
  return std::optional<Account>(readRow(q));
}

korvel::Result<std::optional<Account>> Accounts::byGoogleSub(const QString& sub) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("SELECT %1 FROM accounts WHERE google_sub = ?").arg(QLatin1String(kColumns)));
  q.addBindValue(sub);
  if (auto r = exec(q); !r) return fail(r.error());
  if (!q.next()) return std::optional<Account>();
  return std::optional<Account>(readRow(q));
}

korvel::Result<void> Accounts::save(const Account& a) {
  QSqlQuery q = db_.query();
  // On a known uid, google_sub and created_ms are left out of the update, so they keep the values
  // of the first insert whatever the caller passes.
  q.prepare(QStringLiteral("INSERT INTO accounts(%1) VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(uid) DO UPDATE SET "
                           "email = excluded.email, display_name = excluded.display_name, "
                           "photo_url = excluded.photo_url, last_login_ms = excluded.last_login_ms")
                .arg(QLatin1String(kColumns)));
  for (const QVariant& v : {QVariant(a.uid), QVariant(a.googleSub), QVariant(a.email), QVariant(a.displayName),
                            QVariant(a.photoUrl), QVariant(a.createdMs), QVariant(a.lastLoginMs)})
    q.addBindValue(v);
  return exec(q);
}

korvel::Result<void> Accounts::remove(const QString& uid) {
  QSqlQuery tokens = db_.query();
  // Tokens go first: if the second statement fails, an account without tokens is left, not tokens
  // without an account, and the call can be repeated.
  tokens.prepare(QStringLiteral("DELETE FROM refresh_tokens WHERE uid = ?"));
  tokens.addBindValue(uid);
  if (auto r = exec(tokens); !r) return r;
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("DELETE FROM accounts WHERE uid = ?"));
  q.addBindValue(uid);
  return exec(q);
}

korvel::Result<QByteArray> Accounts::issueRefreshToken(const QString& uid) {
  const QByteArray token = "rt-" + TokenVerifier::randomToken(32);
  QSqlQuery expired = db_.query();
  // Each new token also clears out the expired ones of all users. The limit matches
  // uidForRefreshToken(): a token exactly 30 days old is expired in both.
  expired.prepare(QStringLiteral("DELETE FROM refresh_tokens WHERE created_ms <= ?"));
  expired.addBindValue(QDateTime::currentMSecsSinceEpoch() - kRefreshTokenLifetimeMs);
  if (auto r = exec(expired); !r) return fail(r.error());
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("INSERT INTO refresh_tokens(token_hash, uid, created_ms) VALUES(?, ?, ?)"));
  q.addBindValue(hashToken(token));
  q.addBindValue(uid);
  q.addBindValue(QDateTime::currentMSecsSinceEpoch());
  if (auto r = exec(q); !r) return fail(r.error());
  return token;
}

korvel::Result<std::optional<QString>> Accounts::uidForRefreshToken(const QByteArray& token) {
  QSqlQuery q = db_.query();
  q.prepare(QStringLiteral("SELECT uid, created_ms FROM refresh_tokens WHERE token_hash = ?"));
  q.addBindValue(hashToken(token));
  if (auto r = exec(q); !r) return fail(r.error());
  if (!q.next()) return std::optional<QString>();
  // Needed besides the clean-up, which runs only when a token is issued. The age counts from
  // created_ms, which use of the token does not change, so refreshing does not extend its life.
  if (q.value(1).toLongLong() + kRefreshTokenLifetimeMs <= QDateTime::currentMSecsSinceEpoch())
    return std::optional<QString>();
  return std::optional<QString>(q.value(0).toString());
}

}  // namespace localcloud
