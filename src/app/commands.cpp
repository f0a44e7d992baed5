#include "app/commands.h"

#include "app/shell_commands.h"
#include "system/system_commands.h"
#include "window/window_commands.h"

namespace korvel {

CommandTable buildCommandTable() {
  CommandTable table;
  registerShellCommands(table);
  registerWindowCommands(table);
  registerSystemCommands(table);
  return table;
}

}  // namespace korvel
