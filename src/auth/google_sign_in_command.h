#pragma once
// `google_oauth_sign_in` (no arguments, async): the desktop Google sign-in; resolves with
// {idToken} or rejects with the text the page shows ("not_configured" without a client).
#include "core/command_table.h"

namespace korvel {

QCoro::Task<CommandResult> googleOAuthSignInCommand(AppContext& ctx, NoArgs args);

}  // namespace korvel
