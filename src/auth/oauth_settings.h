#pragma once
// Where the desktop sign-in gets its OAuth client and Google's endpoints.
#include <QString>
#include <optional>

#include "auth/google_sign_in.h"

namespace korvel::auth {

// GOOGLE_DESKTOP_OAUTH_CLIENT_ID / _SECRET when set and not empty, else the build-time value,
// for exactly those two names; nothing for any other name or when neither is there.
std::optional<QString> oauthConfigValue(const QString& name);

// In local mode the in-process local services stand in for Google: their endpoints and their
// per-installation client replace the configured ones (a Google client cannot sign in there).
struct LocalOAuthClient {
  QString clientId;
  QString clientSecret;
  QString authorizationEndpoint;
  QString tokenEndpoint;
};
void setLocalOAuthClient(std::optional<LocalOAuthClient> client);

// The settings of one attempt, or "not_configured" when the client id or secret is missing.
Result<GoogleSignInSettings> googleSignInSettings();

}  // namespace korvel::auth
