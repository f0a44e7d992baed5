#pragma once
// The desktop Google sign-in: opens the system browser on the authorization page, waits for
// the redirect on a one-shot loopback listener, and exchanges the code (PKCE) for the Google
// ID token. Keeps nothing from the attempt.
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

// Asks the system to open a URL in the default browser, without waiting for the browser.
using BrowserOpener = std::function<QFuture<Result<void>>(const QString& url)>;

// Run on a thread with an event loop (the runtime thread); the listener is closed on every path.
// Resolves with the Google ID token, or fails with the text the page shows.
QCoro::Task<Result<QString>> googleSignIn(GoogleSignInSettings settings, BrowserOpener openBrowser);

}  // namespace korvel::auth
