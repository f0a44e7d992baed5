/*
 * Passes the page's token on; signing in and signing out both report success.
 */
#include "auth/auth_commands.h"

#include "core/app_context.h"
#include "auth/auth_token.h"

namespace korvel {

CommandResult setAuthTokenCommand(AppContext& ctx, const TokenArgs& args) {
  auth::setAuthToken(*ctx.state, args.token);
  return successResult();
}

}  // namespace korvel
