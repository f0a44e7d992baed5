/*
 * Stands in for a keyring by answering each call with an already finished future, so tests need no
 * event loop.
 */
#pragma once
// A keyring in memory for tests: entries in a map, or no keyring service at all.
#include "platform/secret_store.h"

#include <QHash>
#include <QFuture>

namespace korvel {

class MemorySecretStore : public SecretStore {
 public:
  // When false, the calls report NoService and leave entries as they are, so a test can switch the
  // service off and on without losing data.
  bool serviceAnswers = true;
  QHash<QString, QString> entries;

  QFuture<Outcome> read(const QString& name) override {
    if (!serviceAnswers) return noService();
    // Tested with contains() because value() alone could not tell a missing entry from a stored
    // empty one.
    if (!entries.contains(name)) return QtFuture::makeReadyFuture(Outcome{Status::NotFound, {}, {}});
    return QtFuture::makeReadyFuture(Outcome{Status::Ok, entries.value(name), {}});
  }
  QFuture<Outcome> write(const QString& name, const QString& value) override {
    if (!serviceAnswers) return noService();
    entries.insert(name, value);
    return QtFuture::makeReadyFuture(Outcome{});
  }
  QFuture<Outcome> remove(const QString& name) override {
    if (!serviceAnswers) return noService();
    // A missing name gives the same outcome as a removed one.
    entries.remove(name);
    return QtFuture::makeReadyFuture(Outcome{});
  }

 private:
  static QFuture<Outcome> noService() {
    return QtFuture::makeReadyFuture(Outcome{Status::NoService, {}, QStringLiteral("No keyring service is running.")});
  }
};

}  // namespace korvel
