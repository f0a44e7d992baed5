#include "auth/auth_commands.h"

#include "core/app_context.h"
#include "auth/auth_token.h"
#include "auth/google_sign_in_command.h"

namespace korvel {

namespace {
struct TokenArgs {
  std::optional<QString> token;
  static TokenArgs decode(const ArgReader& r) { return {r.optionalText(QStringLiteral("token"))}; }
};
}  // namespace

void registerAuthCommands(CommandTable& table) {
  table.sync<TokenArgs>(QStringLiteral("auth_set_token"), [](AppContext& ctx, const TokenArgs& args) -> CommandResult {
    auth::setAuthToken(*ctx.state, args.token);
    return successResult();
  });
  table.async<NoArgs>(QStringLiteral("google_oauth_sign_in"), googleOAuthSignInCommand);
}

}  // namespace korvel
