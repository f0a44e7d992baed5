#pragma once
#include "core/command_table.h"

namespace korvel {
// auth_set_token, google_oauth_sign_in.
void registerAuthCommands(CommandTable& table);
}  // namespace korvel
