#include "app/commands.h"

#include "window/window_commands.h"

namespace korvel {

CommandTable buildCommandTable() {
  CommandTable table;
  registerWindowCommands(table);
  return table;
}

}  // namespace korvel
