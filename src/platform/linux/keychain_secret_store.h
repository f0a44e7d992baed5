#pragma once
// SecretStore through QtKeychain. Its jobs run on the main thread, whose event loop the
// keyring libraries' callbacks need; callers on any thread await the futures.
#include "platform/secret_store.h"

#include <memory>

namespace korvel {

// service: the name the entries are filed under in the keyring.
std::shared_ptr<SecretStore> createKeychainSecretStore(const QString& service);

}  // namespace korvel
