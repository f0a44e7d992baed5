#pragma once
// The Firebase Auth emulator calls the JS SDK makes: signInWithIdp (a Google ID token from
// the OAuth stand-in), lookup, delete, and the token refresh.
#include "identity/accounts.h"

namespace localcloud {

class LocalCloud;

class AuthService {
 public:
  AuthService(LocalCloud& cloud, Accounts& accounts) : cloud_(cloud), accounts_(accounts) {}
  void mount();

 private:
  LocalCloud& cloud_;
  Accounts& accounts_;
};

}  // namespace localcloud
