/*
 * Turns each read, write or remove into a QtKeychain job that is built and started on the main
 * thread, and hands the caller a future for its outcome. start() holds the shared steps, the
 * callers supply only the job to make, and outcomeOf() translates the finished job. Since the job
 * needs the main event loop, blocking that thread on the future would keep it from finishing.
 */
#include "platform/linux/keychain_secret_store.h"

#include "base/main_thread.h"

#include <QPromise>
#include <qt6keychain/keychain.h>

namespace korvel {
namespace {

SecretStore::Outcome outcomeOf(QKeychain::Job* job) {
  SecretStore::Outcome outcome;
  switch (job->error()) {
    case QKeychain::NoError:
      // Only a read job carries text; after a write or delete the cast gives null and value stays
      // empty.
      if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) outcome.value = read->textData();
      break;
    case QKeychain::EntryNotFound:
      outcome.status = SecretStore::Status::NotFound;
      break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      outcome.status = SecretStore::Status::NoService;
      outcome.message = job->errorString();
      break;
    default:
      outcome.status = SecretStore::Status::Failed;
      outcome.message = job->errorString();
      break;
  }
  // Qt's D-Bus reports an absent Secret Service as a failed call, not as a missing backend.
  if (outcome.status == SecretStore::Status::Failed &&
      (outcome.message.contains("org.freedesktop.secrets") || outcome.message.contains("ServiceUnknown") ||
       outcome.message.contains("No such secret collection") || outcome.message.contains("D-Bus", Qt::CaseInsensitive) ||
       outcome.message.contains("DBus", Qt::CaseInsensitive))) {
    // Reclassified so that callers see one status for a missing keyring, however it was reported;
    // the message is kept.
    outcome.status = SecretStore::Status::NoService;
  }
  return outcome;
}

class KeychainSecretStore : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service) : service_(std::move(service)) {}

  QFuture<Outcome> read(const QString& name) override {
    return start(name, [](const QString& service) { return new QKeychain::ReadPasswordJob(service); });
  }
  QFuture<Outcome> write(const QString& name, const QString& value) override {
    // The value is captured by copy because the job is made later, after the caller's reference
    // may have gone.
    return start(name, [value](const QString& service) {
      auto* job = new QKeychain::WritePasswordJob(service);
      job->setTextData(value);
      return job;
    });
  }
  QFuture<Outcome> remove(const QString& name) override {
    auto removed = start(name, [](const QString& service) { return new QKeychain::DeletePasswordJob(service); });
    return removed.then([](Outcome outcome) {
      // Deleting an entry that does not exist already has the wanted result, so it counts as
      // success.
      if (outcome.status == Status::NotFound) outcome.status = Status::Ok;
      return outcome;
    });
  }

 private:
  template <typename MakeJob>
  QFuture<Outcome> start(const QString& name, MakeJob make) {
    // Shared between the posted task and the finished handler, which keeps the promise alive until
    // the job reports.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    // service_ is copied into the task, so the task does not depend on this store still existing
    // when it runs.
    postToMain([promise, make, name, service = service_] {
      QKeychain::Job* job = make(service);
      job->setAutoDelete(true);
      job->setInsecureFallback(false);  // never a plain file
      job->setKey(name);
      // Connected before start() so that the result cannot be missed.
      QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
        promise->addResult(outcomeOf(done));
        promise->finish();
      });
      job->start();
    });
    return future;
  }

  QString service_;
};

}  // namespace

std::shared_ptr<SecretStore> createKeychainSecretStore(const QString& service) {
  return std::make_shared<KeychainSecretStore>(service);
}

}  // namespace korvel
