/*
 * Decides which OAuth client and endpoints a sign-in attempt uses. A client installed with
 * setLocalOAuthClient is looked at first; if there is none, or it has no authorization endpoint,
 * id and secret come from the environment or the build and the endpoints from the build. The local
 * client is shared state behind one mutex, so it can be replaced while another thread reads
 * settings.
 */
#include "auth/oauth_settings.h"

#include <QMutex>
#include <QMutexLocker>

#include "auth/google_sign_in_protocol.h"
#include "korvel/build_settings.h"

namespace korvel::auth {

namespace {
QMutex gLocalMutex;
std::optional<LocalOAuthClient> gLocalClient;

std::optional<QString> nonEmpty(QString value) {
  if (value.isEmpty()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<QString> oauthConfigValue(const QString& name) {
  const char* builtIn = nullptr;
  if (name == QLatin1String("GOOGLE_DESKTOP_OAUTH_CLIENT_ID")) builtIn = build::kOAuthClientId;
  else if (name == QLatin1String("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET")) builtIn = build::kOAuthClientSecret;
  else return std::nullopt;
  // Read at each call, so a changed variable applies to the next attempt. One set to an empty
  // string falls through to the built-in value.
  if (auto fromEnvironment = nonEmpty(qEnvironmentVariable(name.toLatin1().constData()))) return fromEnvironment;
  return nonEmpty(QString::fromUtf8(builtIn));
}

void setLocalOAuthClient(std::optional<LocalOAuthClient> client) {
  QMutexLocker lock(&gLocalMutex);
  gLocalClient = std::move(client);
}

Result<GoogleSignInSettings> googleSignInSettings() {
  GoogleSignInSettings settings;
  {
    // One lock around the four copies keeps them from mixing two clients.
    QMutexLocker lock(&gLocalMutex);
    if (gLocalClient) {
      settings.clientId = gLocalClient->clientId;
      settings.clientSecret = gLocalClient->clientSecret;
      settings.authorizationEndpoint = gLocalClient->authorizationEndpoint;
      settings.tokenEndpoint = gLocalClient->tokenEndpoint;
    }
  }
  if (settings.authorizationEndpoint.isEmpty()) {
    const auto id = oauthConfigValue(QStringLiteral("GOOGLE_DESKTOP_OAUTH_CLIENT_ID"));
    if (!id) return fail(kNotConfigured);
    const auto secret = oauthConfigValue(QStringLiteral("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET"));
    if (!secret) return fail(kNotConfigured);
    settings.clientId = *id;
    settings.clientSecret = *secret;
    settings.authorizationEndpoint = QString::fromUtf8(build::kOAuthAuthorizationUrl);
    settings.tokenEndpoint = QString::fromUtf8(build::kOAuthTokenUrl);
  }
  // Needed for a local client, whose id and secret were copied unchecked.
  if (settings.clientId.isEmpty() || settings.clientSecret.isEmpty()) return fail(kNotConfigured);
  return settings;
}

}  // namespace korvel::auth
