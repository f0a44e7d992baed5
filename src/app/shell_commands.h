#pragma once
#include "core/command_table.h"

namespace korvel {
// Shell services the page reaches directly: the opener and system notifications.
void registerShellCommands(CommandTable& table);
}  // namespace korvel
