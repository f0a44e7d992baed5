#pragma once
// The desktop keyring (Secret Service on GNOME and most desktops, KWallet on KDE) for secrets
// such as API keys. Nothing here falls back to a file: without a keyring service a call says
// so (NoService) and the caller decides what to offer instead.
#include <QFuture>
#include <QString>

namespace korvel {

class SecretStore {
 public:
  enum class Status { Ok, NotFound, NoService, Failed };
  struct Outcome {
    Status status = Status::Ok;
    QString value;    // read: the secret
    QString message;  // NoService and Failed: why
    bool ok() const { return status == Status::Ok; }
  };

  virtual ~SecretStore() = default;
  // Callable from any thread; co_await the future from a coroutine (qcorofuture.h).
  virtual QFuture<Outcome> read(const QString& name) = 0;
  virtual QFuture<Outcome> write(const QString& name, const QString& value) = 0;
  // Removing an absent entry is success.
  virtual QFuture<Outcome> remove(const QString& name) = 0;
};

}  // namespace korvel
