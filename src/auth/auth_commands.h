#pragma once
#include "app/command_table.h"

namespace korvel {
// auth_set_token.
void registerAuthCommands(CommandTable& table);
}  // namespace korvel
