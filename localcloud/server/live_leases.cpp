/*
 * Keeps the leases in a hash keyed by lease id, guarded by one mutex, and looks them up by token
 * with a linear scan. A lease is created, attached by one socket at a time, detached, and finally
 * released or left to expire. Expired entries are purged only on create, so check and attach test
 * the expiry themselves. Releasing removes entries under the lock, then calls the listener after
 * unlocking.
 */
#include "live_leases.h"

#include <QDateTime>

#include "token_verifier.h"

namespace localcloud {

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

bool sameToken(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
}  // namespace

// The caller must already hold mutex_. A lease whose expiry equals now counts as expired, matching
// the tests in check and attach.
void LiveLeases::dropExpiredLocked(qint64 now) {
  for (auto it = byId_.begin(); it != byId_.end();) {
    if (it->expiresAtMs <= now) it = byId_.erase(it);
    else ++it;
  }
}

std::optional<LiveLease> LiveLeases::create(const QString& uid, const QString& model, const QString& language) {
  QMutexLocker lock(&mutex_);
  const qint64 now = nowMs();
  // Purging before counting keeps expired leases out of the quota: with four held and one expired,
  // the count is 3 and a new one is granted.
  dropExpiredLocked(now);
  int held = 0;
  for (const LiveLease& lease : byId_) held += lease.uid == uid ? 1 : 0;
  if (held >= kMaxActivePerUser) return std::nullopt;
  LiveLease lease{QStringLiteral("lease-") + QString::fromLatin1(TokenVerifier::randomToken(12)),
                  "lt-" + TokenVerifier::randomToken(32), uid, model, language, now + lifetimeMs_};
  byId_.insert(lease.leaseId, lease);
  return lease;
}

std::optional<LiveLease> LiveLeases::check(const QByteArray& token) const {
  QMutexLocker lock(&mutex_);
  const qint64 now = nowMs();
  for (const LiveLease& lease : byId_)
    if (sameToken(lease.token, token) && lease.expiresAtMs > now) return lease;
  return std::nullopt;
}

korvel::Result<LiveLease> LiveLeases::attach(const QByteArray& token) {
  QMutexLocker lock(&mutex_);
  const qint64 now = nowMs();
  for (LiveLease& lease : byId_) {
    if (!sameToken(lease.token, token) || lease.expiresAtMs <= now) continue;
    // Test and set happen under the same lock, so two sockets racing with one token can't both
    // attach.
    if (lease.attached) return korvel::fail(QStringLiteral("Another connection is already using this access token."));
    lease.attached = true;
    return lease;
  }
  return korvel::fail(QStringLiteral("The access token is missing, unknown or expired."));
}

void LiveLeases::detach(const QString& leaseId) {
  QMutexLocker lock(&mutex_);
  // The lease may already have been released or purged when its socket goes; then there is nothing
  // to clear.
  if (auto it = byId_.find(leaseId); it != byId_.end()) it->attached = false;
}

bool LiveLeases::release(const QString& uid, const QString& leaseId) {
  {
    QMutexLocker lock(&mutex_);
    auto it = byId_.find(leaseId);
    if (it == byId_.end() || it->uid != uid) return false;
    byId_.erase(it);
  }
  // The inner scope has ended by now because notifyReleased locks the same non-recursive mutex and
  // would otherwise deadlock.
  notifyReleased({leaseId});
  return true;
}

void LiveLeases::releaseAllOf(const QString& uid) {
  QStringList released;
  {
    QMutexLocker lock(&mutex_);
    for (auto it = byId_.begin(); it != byId_.end();) {
      if (it->uid == uid) {
        released.append(it->leaseId);
        it = byId_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!released.isEmpty()) notifyReleased(released);
}

void LiveLeases::setReleaseListener(std::function<void(const QStringList&)> listener) {
  QMutexLocker lock(&mutex_);
  releaseListener_ = std::move(listener);
}

void LiveLeases::notifyReleased(const QStringList& leaseIds) {
  std::function<void(const QStringList&)> listener;
  {
    QMutexLocker lock(&mutex_);
    // Calling a copy outside the lock lets the listener call back into this class, for example
    // detach, and keeps it valid if it is replaced meanwhile.
    listener = releaseListener_;
  }
  if (listener) listener(leaseIds);
}

}  // namespace localcloud
