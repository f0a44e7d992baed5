#pragma once
// Short-lived live-transcription tokens, each bound to a lease that the callable functions
// create and release and that the live WebSocket checks. Thread-safe.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/result.h"

namespace localcloud {

struct LiveLease {
  QString leaseId;
  QByteArray token;
  QString uid;
  QString model;
  QString language;
  qint64 expiresAtMs = 0;  // epoch ms; the socket should say goAway before this
  bool attached = false;   // a live socket is using it
};

class LiveLeases {
 public:
  static constexpr qint64 kDefaultLifetimeMs = 10 * 60 * 1000;
  static constexpr int kMaxActivePerUser = 4;

  explicit LiveLeases(qint64 lifetimeMs = kDefaultLifetimeMs) : lifetimeMs_(lifetimeMs) {}

  // Fails (nullopt) when the user already holds kMaxActivePerUser live leases.
  std::optional<LiveLease> create(const QString& uid, const QString& model, const QString& language);
  // The live lease a token belongs to, if it is neither released nor expired.
  std::optional<LiveLease> check(const QByteArray& token) const;
  // Binds one socket to the token's lease: fails when the lease is not live or another socket
  // holds it. detach() when that socket has gone; the lease may then be used again.
  korvel::Result<LiveLease> attach(const QByteArray& token);
  void detach(const QString& leaseId);
  // Only the owner can release; false when unknown or not theirs.
  bool release(const QString& uid, const QString& leaseId);
  void releaseAllOf(const QString& uid);
  qint64 lifetimeMs() const { return lifetimeMs_; }

  // Told (on the releasing thread, no lock held) the ids of released leases, so their sockets close.
  void setReleaseListener(std::function<void(const QStringList& leaseIds)> listener);

 private:
  void dropExpiredLocked(qint64 now);
  void notifyReleased(const QStringList& leaseIds);

  mutable QMutex mutex_;
  QHash<QString, LiveLease> byId_;
  qint64 lifetimeMs_;
  std::function<void(const QStringList&)> releaseListener_;
};

}  // namespace localcloud
