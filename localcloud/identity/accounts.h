#pragma once
// Accounts of the Auth emulator and their refresh tokens (stored hashed). Server thread only.
#include <QString>
#include <optional>

#include "base/result.h"
#include "store/database.h"

namespace localcloud {

struct Account {
  QString uid;
  QString googleSub;
  QString email;
  QString displayName;
  QString photoUrl;
  qint64 createdMs = 0;
  qint64 lastLoginMs = 0;
};

class Accounts {
 public:
  // A refresh token works this long after sign-in; then the user signs in again.
  static constexpr qint64 kRefreshTokenLifetimeMs = 30LL * 24 * 60 * 60 * 1000;

  explicit Accounts(Database& db) : db_(db) {}

  korvel::Result<std::optional<Account>> byUid(const QString& uid);
  korvel::Result<std::optional<Account>> byGoogleSub(const QString& sub);
  korvel::Result<void> save(const Account& account);
  korvel::Result<void> remove(const QString& uid);  // and its refresh tokens

  korvel::Result<QByteArray> issueRefreshToken(const QString& uid);
  // The uid of a refresh token that is neither unknown nor expired.
  korvel::Result<std::optional<QString>> uidForRefreshToken(const QByteArray& token);

 private:
  Database& db_;
};

}  // namespace localcloud
