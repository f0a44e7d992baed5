#pragma once
// The desktop Google sign-in: opens the system browser on a one-time address of a one-shot
// loopback listener that redirects to the authorization page, waits there for the redirect back
// (only from the user's own account, only with the attempt's state), and exchanges the code
// (PKCE) for the Google ID token. Keeps nothing from the attempt.
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <chrono>
#include <functional>

#include "base/result.h"

namespace korvel::auth {

struct GoogleSignInSettings {
  QString clientId;
  QString clientSecret;  // never logged or shown
  QString authorizationEndpoint;
  QString tokenEndpoint;
  std::chrono::milliseconds callbackDeadline = std::chrono::seconds(300);
};

// Asks the system to open a URL in the default browser, without waiting for the browser. The
// URL may reach a command line other accounts can read: it carries no secret.
using BrowserOpener = std::function<QFuture<Result<void>>(const QString& url)>;

// Run on a thread with an event loop (the runtime thread); the listener is closed on every path.
// Resolves with the Google ID token, or fails with the text the page shows.
QCoro::Task<Result<QString>> googleSignIn(GoogleSignInSettings settings, BrowserOpener openBrowser);

}  // namespace korvel::auth
