/*
 * Runs the browser sign-in with the configured settings and returns the ID token as JSON, passing
 * a failure at any step back as the command's own.
 */
#include "auth/google_sign_in_command.h"

#include <QJsonObject>

#include "core/app_context.h"
#include "auth/google_sign_in.h"
#include "auth/oauth_settings.h"
#include "base/main_thread.h"

namespace korvel {

QCoro::Task<CommandResult> googleOAuthSignInCommand(AppContext& ctx, NoArgs) {
  const Result<auth::GoogleSignInSettings> settings = auth::googleSignInSettings();
  if (!settings) co_return settings.failure();
  Opener* opener = ctx.services->opener.get();
  // The desktop opener starts the browser and returns at once; it lives on the main thread.
  auth::BrowserOpener openBrowser = [opener](const QString& url) {
    // Copies url, since the main-thread call may run after the caller's string is gone. A null
    // opener becomes an ordinary failure, which ends the sign-in.
    return runOnMain([opener, url]() -> Result<void> {
      if (!opener) return fail(QStringLiteral("No browser opener is available"));
      return opener->openUrl(url);
    });
  };
  auto signIn = auth::googleSignIn(*settings, openBrowser);
  const Result<QString> idToken = co_await signIn;
  if (!idToken) co_return idToken.failure();
  co_return QJsonValue(QJsonObject{{QStringLiteral("idToken"), *idToken}});
}

}  // namespace korvel
